// Loads a library by its bare name, as the common controls load theirs, and prints
// "loaded <path>" or "failed <error>". With "narrowed" first, the library search is
// narrowed as the installer narrows it before the load.
//
//   load_by_name [narrowed] NAME
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "helper_text.h"
#include "launcher/dll_search.h"

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const bool narrowed = argc == 3 && std::wstring(argv[1]) == L"narrowed";
    if (argv == nullptr || argc != (narrowed ? 3 : 2)) {
        std::fprintf(stderr, "usage: load_by_name [narrowed] NAME\n");
        return 2;
    }
    if (narrowed && !RestrictDllSearch()) std::printf("narrowed-current-folder-only\n");
    HMODULE module = LoadLibraryW(argv[argc - 1]);
    if (module == nullptr) {
        std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
    } else {
        wchar_t path[MAX_PATH];
        e2e::PrintLine("loaded", std::wstring(path, GetModuleFileNameW(module, path, MAX_PATH)));
    }
    std::fflush(stdout);
    return 0;
}
