// Descriptor calls for Windows through the C runtime's wide-path open.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "storage/file_descriptor.h"

namespace storage_detail {

// _SH_DENYNO: the setup program's own file stays readable and writable by others
// (virus scanners, the shell) while it runs; _O_BINARY: no CR/LF translation.
int OpenReadDescriptor(const wchar_t* path) {
    return ::_wsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
}

namespace {
// The runtime's errno for the errors CreateFileW gives, so that CUFile maps them back
// the way it maps the runtime's own open failures.
int ErrnoOfWinError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        default: return EINVAL;
    }
}
}  // namespace

// FILE_SHARE_READ alone: the runtime's share flags (_SH_DENYWR) still let another
// process rename or delete the file, since they never deny FILE_SHARE_DELETE; only
// CreateFileW can. The handle is not inherited by the programs started later.
int OpenReadDenyWriteDescriptor(const wchar_t* path) {
    const HANDLE handle =
        ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOfWinError(::GetLastError());
        return -1;
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return descriptor;
}

int CreateDescriptor(const wchar_t* path) {
    return ::_wsopen(path, _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYNO,
                     _S_IREAD | _S_IWRITE);
}

int ReadDescriptor(int descriptor, void* dst, uint32_t count) {
    return ::_read(descriptor, dst, count);
}

int WriteDescriptor(int descriptor, const void* src, uint32_t count) {
    return ::_write(descriptor, src, count);
}

int64_t SeekDescriptor(int descriptor, int64_t offset, int origin) {
    return ::_lseeki64(descriptor, offset, origin);
}

void CloseDescriptor(int descriptor) { ::_close(descriptor); }

}  // namespace storage_detail
