// Narrowing the library search to the system folder.
#include "launcher/dll_search.h"

namespace {
// Not declared by older headers, and absent from older systems: looked up by name.
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
using SetDllDirectoryFunction = BOOL(WINAPI*)(const wchar_t*);
constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD kSearchDllLoadDir = 0x00000100;  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR

// kernel32 is mapped into every process, so this loads nothing.
FARPROC Kernel32Export(const char* name) {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 == nullptr ? nullptr : GetProcAddress(kernel32, name);
}

template <typename Function>
Function As(FARPROC address) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}
}  // namespace

bool RestrictDllSearch() {
    const auto set_default = As<SetDefaultDllDirectoriesFunction>(Kernel32Export("SetDefaultDllDirectories"));
    if (set_default != nullptr && set_default(kSearchSystem32)) return true;
    // Without it the program's own folder stays first in the search; the current folder
    // at least goes.
    const auto set_directory = As<SetDllDirectoryFunction>(Kernel32Export("SetDllDirectoryW"));
    if (set_directory != nullptr) set_directory(L"");
    return false;
}

DWORD FullPathLibraryFlags() {
    // The LOAD_LIBRARY_SEARCH_* flags came with SetDefaultDllDirectories (the same
    // system update brought both), so its presence says whether they are understood.
    if (Kernel32Export("SetDefaultDllDirectories") != nullptr) return kSearchDllLoadDir | kSearchSystem32;
    return LOAD_WITH_ALTERED_SEARCH_PATH;
}
