// The run's flags, the step counter that names the operation under way, and the
// error report and exit code that end a run.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "common/result_codes.h"

// Options found on the command line; all false when the program starts.
struct RunState {
    bool silent = false;   // "/silent" or "/verysilent": no progress window, no message box
    bool msi = false;      // "/msi": installer-style exit codes
    bool autorun = false;  // "/Autorun": run a copy of the program from the working folder
};

// The stage under way, recorded before each stage that can fail the run.
enum class RunStep : int {
    kOpenArchive = 0,
    kExtractMain = 1,
    kExtractFiles = 2,
    kSpawn = 3,
};

// Exit codes an installer expects with "/msi".
constexpr SfxResult kMsiSuccess = 0;
constexpr SfxResult kMsiUserExit = 1602;        // ERROR_INSTALL_USEREXIT
constexpr SfxResult kMsiInstallFailure = 1603;  // ERROR_INSTALL_FAILURE

// The options looked for on the command line.
constexpr wchar_t kOptionSilent[] = L"/silent";
constexpr wchar_t kOptionVerySilent[] = L"/verysilent";
constexpr wchar_t kOptionOem[] = L"/oem";
constexpr wchar_t kOptionMsi[] = L"/msi";
constexpr wchar_t kOptionAutorun[] = L"/Autorun";

// The operation text the error report names for a step (the step 0 text carries
// the download advice); an unknown step gives an empty text.
const wchar_t* StepOperationText(RunStep step);

// Sets the flags of state from the command line (case-sensitive substring search,
// no tokenising). Returns whether the progress window is to be shown.
bool ReadOptions(const wchar_t* command_line, RunState& state);

// "An error <decimal> (<HEX>) has occured.\nLast performed operation was:\n<text>\n\n",
// both numbers the same 32-bit value, the decimal one signed.
std::wstring FormatErrorReport(SfxResult code, RunStep step);

// The installer mapping: 0 and 0x20000000 → 0, 1223 → 1602, anything else → 1603.
[[nodiscard]] SfxResult MapMsiExitCode(SfxResult code);

// Shows a finished report to the user (a message box on Windows; tests record it).
using ShowReportFn = std::function<void(const std::wstring& text)>;

// Ends a run: reports a failure (unless silent) and returns the process exit code.
// A failure at the start step reports the status word when the main program or the
// installed product left one, and the failing operation's own code otherwise, so a
// program that could not be started never ends as a success. With no failure the
// status word is the exit code. "/msi" maps the code last.
[[nodiscard]] SfxResult FinishRun(const RunState& state, SfxResult result, RunStep step, uint32_t status,
                                  const ShowReportFn& show);
