// Calls the installed-product consultation once with the values given, after narrowing the
// library search as the installer does, applies its decision as the run does, and prints
// the outcome, one "key value" line each.
//
//   consult_driver LAUNCH_FILE COMMAND_LINE [silent]
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "helper_text.h"
#include "launcher/dll_search.h"
#include "launcher/error_box.h"
#include "launcher/installed_product.h"
#include "launcher/run_sequence.h"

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
    const bool silent_option = argc == 4 && std::wstring(argv[3]) == L"silent";

    // As the run applies it: the refusal's message, then no start and no second report.
    StartPlan plan{launch_file, command_line};
    const ProductDecision decision = ConsultInstalledProduct(plan.launch_file);
    const bool stop = ApplyProductDecision(decision, plan, silent_option, ShowErrorBox);
    const uint32_t status = decision.status;
    const bool silent = silent_option || stop;
    const SfxResult result = stop ? kErrAccessDenied : kOk;

    e2e::PrintLine("launch", plan.launch_file);
    e2e::PrintLine("command", plan.command_line);
    std::printf("status 0x%08X\nsilent %d\nresult %u\nstop %d\n", static_cast<unsigned>(status),
                silent ? 1 : 0, static_cast<unsigned>(result), stop ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
