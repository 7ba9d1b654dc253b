// The program's side of the binding slot: the slot itself, in a section of its own,
// and the checks of the loaded image against the held file.
#include "launcher/image_binding.h"

#include <io.h>
#include <windows.h>

#include "archive/bind_slot.h"
#include "launcher/handles_win.h"

// The slot the build fills; empty (value all zero) in the bare program. Alone in its
// section, so that it starts at the section's first byte.
__attribute__((section(".sfxbind"), used)) extern const uint8_t kImageBindSlot[kBindSlotSize] = {
    'V', 'L', 'M', 'b', 'o', 'u', 'n', 'd', kBindVersion, 0, 0, 0, kBindValueSize, 0, 0, 0};

namespace {
FileIdMatch CompareFiles(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return FileIdMatch::kUnknown;
    const bool same = x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
                      x.nFileIndexLow == y.nFileIndexLow;
    return same ? FileIdMatch::kSame : FileIdMatch::kDifferent;
}
}  // namespace

bool ImageSlotMatchesFile(CGenFile& own_file, uint32_t slot_offset) {
    uint8_t in_file[kBindSlotSize];
    uint32_t got = 0;
    if (own_file.Seek(static_cast<int32_t>(slot_offset), FileOrigin::kFromStart) != slot_offset) return false;
    if (!own_file.Read(in_file, kBindSlotSize, &got) || got != kBindSlotSize) return false;
    // Read as the loader put it in memory: the compiler knows the bare initial value and
    // would otherwise compare against that.
    const volatile uint8_t* loaded = kImageBindSlot;
    uint8_t differ = 0;
    for (uint32_t i = 0; i < kBindSlotSize; ++i) differ |= static_cast<uint8_t>(loaded[i] ^ in_file[i]);
    return differ == 0;
}

FileIdMatch ImageFileMatches(const CUFile& own_file) {
    using MappedNameFn = DWORD(WINAPI*)(HANDLE, void*, wchar_t*, DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto mapped_name = reinterpret_cast<MappedNameFn>(
        reinterpret_cast<void*>(kernel != nullptr ? GetProcAddress(kernel, "K32GetMappedFileNameW") : nullptr));
    const intptr_t held = _get_osfhandle(own_file.Descriptor());
    if (mapped_name == nullptr || held == -1) return FileIdMatch::kUnknown;
    // "\Device\HarddiskVolume3\...", reached through the object manager's root:
    // "\\?\GLOBALROOT\Device\...".
    static const wchar_t kRoot[] = L"\\\\?\\GLOBALROOT";
    constexpr DWORD kRootLength = sizeof kRoot / sizeof kRoot[0] - 1;
    wchar_t path[kRootLength + MAX_PATH * 2];
    for (DWORD i = 0; i < kRootLength; ++i) path[i] = kRoot[i];
    const DWORD room = MAX_PATH * 2;
    const DWORD length = mapped_name(GetCurrentProcess(), GetModuleHandleW(nullptr), path + kRootLength, room);
    if (length == 0 || length >= room) return FileIdMatch::kUnknown;
    UniqueHandle mapped(CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!mapped.valid()) return FileIdMatch::kUnknown;
    return CompareFiles(mapped.get(), reinterpret_cast<HANDLE>(held));
}
