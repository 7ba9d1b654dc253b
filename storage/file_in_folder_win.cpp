// Files made and opened relative to a held folder's handle, for Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>


#include "storage/file_descriptor.h"
#include "storage/nt_files_win.h"

namespace {

// ntdll's own records, declared here so that winternl.h is not needed.
struct NtName {
    // Both lengths count bytes, not characters, and the buffer need not end in a null.
    USHORT length;
    USHORT maximum_length;
    wchar_t* buffer;
};
// Fields must match ntdll's own record in order and size, since NtCreateFile reads it by layout;
// root is the folder that the name is relative to.
struct NtObjectAttributes {
    ULONG length;
    HANDLE root;
    NtName* name;
    ULONG attributes;
    void* security;
    void* quality_of_service;
};
struct NtIoStatus {
    union {
        LONG status;
        void* pointer;
    };
    ULONG_PTR information;
};
using NtCreateFileFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, NtObjectAttributes*, NtIoStatus*, LARGE_INTEGER*, ULONG,
                                    ULONG, ULONG, ULONG, void*, ULONG);
using NtStatusToErrorFn = ULONG(NTAPI*)(LONG);

// Names are looked up ignoring case.
constexpr ULONG kObjCaseInsensitive = 0x40;
constexpr ULONG kNtSynchronousIo = 0x20;  // FILE_SYNCHRONOUS_IO_NONALERT
constexpr LONG kStatusNameCollision = static_cast<LONG>(0xC0000035);

FARPROC NtdllFunction(const char* name) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
}

// On success the descriptor owns the handle, and closing it closes the handle; on failure the
// handle is closed here so that it is not leaked.
int Descriptor(HANDLE handle, int flags, uint32_t* error) {
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor == -1) {
        ::CloseHandle(handle);
        *error = ERROR_TOO_MANY_OPEN_FILES;
    }
    return descriptor;
}

}  // namespace

uint32_t NtOpenRelative(HANDLE root, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, void* security, HANDLE* handle) {
    *handle = nullptr;
    const auto create = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(NtdllFunction("NtCreateFile")));
    if (create == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
    // The object manager separates parts by backslashes only: a slash is refused (123).
    const size_t length = lstrlenW(name);
    // Byte lengths must fit a USHORT: 16383 characters give 32766 bytes and pass, while 16384 are
    // refused, as is an empty name.
    if (length == 0 || length > 0x7FFF / sizeof(wchar_t)) return ERROR_INVALID_NAME;
    NtName nt_name = {static_cast<USHORT>(length * sizeof(wchar_t)), static_cast<USHORT>(length * sizeof(wchar_t)),
                      const_cast<wchar_t*>(name)};
    NtObjectAttributes attributes = {sizeof attributes, root, &nt_name, kObjCaseInsensitive, security, nullptr};
    NtIoStatus io = {};
    // SYNCHRONIZE is added because synchronous I/O on the handle needs it; kNtOpenReparsePoint
    // makes a link in the name's last part open as itself.
    const LONG status = create(handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                               disposition, options | kNtSynchronousIo | kNtOpenReparsePoint, nullptr, 0);
    if (status >= 0) return 0;
    *handle = nullptr;
    // An existing name is mapped here, so callers see 183 even when RtlNtStatusToDosError cannot
    // be found.
    if (status == kStatusNameCollision) return ERROR_ALREADY_EXISTS;
    const auto to_error =
        reinterpret_cast<NtStatusToErrorFn>(reinterpret_cast<void*>(NtdllFunction("RtlNtStatusToDosError")));
    const ULONG error = to_error != nullptr ? to_error(status) : ERROR_GEN_FAILURE;
    // A mapping to 0 would read as success to callers, who test the code against 0.
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

namespace storage_detail {

int CreateNewInFolderDescriptor(intptr_t folder, const wchar_t* name, uint32_t* error) {
    // Share mode 0 keeps every other opener out while the file is written; FILE_WRITE_ATTRIBUTES
    // lets SetTimes work; kNtCreate fails when the name exists.
    HANDLE handle = nullptr;
    *error = NtOpenRelative(reinterpret_cast<HANDLE>(folder), name,
                            GENERIC_READ | GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, kNtCreate, kNtNonDirectory,
                            nullptr, &handle);
    if (*error != 0) return -1;
    return Descriptor(handle, _O_RDWR, error);
}

int OpenReadInFolderDescriptor(intptr_t folder, const wchar_t* name, uint32_t* error) {
    // Shared with readers only, so nobody can write, rename or delete the file while it stays
    // open.
    HANDLE handle = nullptr;
    *error = NtOpenRelative(reinterpret_cast<HANDLE>(folder), name, GENERIC_READ, FILE_SHARE_READ, kNtOpen,
                            kNtNonDirectory, nullptr, &handle);
    if (*error != 0) return -1;
    // A link of that name is opened as itself by FILE_OPEN_REPARSE_POINT: refused here.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        *error = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED
        return -1;
    }
    return Descriptor(handle, _O_RDONLY, error);
}

bool RemoveInFolder(intptr_t folder, const wchar_t* name) {
    HANDLE handle = nullptr;
    // DELETE with delete-on-close means the name goes once every handle is closed; a link is
    // removed as itself.
    if (NtOpenRelative(reinterpret_cast<HANDLE>(folder), name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       kNtOpen, kNtNonDirectory | kNtDeleteOnClose, nullptr, &handle) != 0) {
        return false;
    }
    return CloseHandle(handle) != FALSE;
}

bool SetDescriptorTimes(int descriptor, int64_t seconds_since_1970) {
    const intptr_t os_handle = ::_get_osfhandle(descriptor);
    if (os_handle == -1) return false;
    // 100-nanosecond steps since 1601-01-01.
    const uint64_t ticks = static_cast<uint64_t>(seconds_since_1970 + 11644473600LL) * 10000000ULL;
    FILETIME time = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // Access and modification times are set; the creation time is left unchanged.
    return SetFileTime(reinterpret_cast<HANDLE>(os_handle), nullptr, &time, &time) != FALSE;
}

}  // namespace storage_detail
