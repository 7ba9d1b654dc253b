// Calls the installed-product consultation once with the values given, after narrowing the
// library search as the installer does, and prints what it left in them, one "key value"
// line each.
//
//   consult_driver LAUNCH_FILE COMMAND_LINE [silent]
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "helper_text.h"
#include "launcher/dll_search.h"
#include "launcher/installed_product.h"

int main() {
    // As the installer does first thing.
    RestrictDllSearch();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: consult_driver LAUNCH_FILE COMMAND_LINE [silent]\n");
        return 2;
    }
    std::wstring launch_file = argv[1];
    std::wstring command_line = argv[2];
    uint32_t status = 0;
    bool silent = argc == 4 && std::wstring(argv[3]) == L"silent";
    SfxResult result = kOk;
    bool stop = false;

    ConsultInstalledProduct({launch_file, command_line, status, silent, result, stop});

    e2e::PrintLine("launch", launch_file);
    e2e::PrintLine("command", command_line);
    std::printf("status 0x%08X\nsilent %d\nresult %u\nstop %d\n", static_cast<unsigned>(status),
                silent ? 1 : 0, static_cast<unsigned>(result), stop ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
