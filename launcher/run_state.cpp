// Options, operation texts, the error report and the exit code of a run.
#include "launcher/run_state.h"

#include <cstdio>
#include <cwchar>

namespace {

// Indexed by RunStep's value, so the order must follow the enum: entry 0 for kOpenArchive through
// entry 3 for kSpawn.
constexpr const wchar_t* kOperationTexts[] = {
    L"opening the self-extract archive\n\n"
    L"Try to download setup file again.\n"
    L"If you use Internet Explorer, clear it's cache before downloading:\n"
    L"Start->Control Panel->Internet Options and Delete Temporary Internet Files.",
    L"extracting main exe",
    L"extracting files",
    L"spawning",
};

// A null command line holds no option; the match is a plain substring search, so an option is
// found anywhere, even inside a longer word.
bool Holds(const wchar_t* text, const wchar_t* option) {
    return text != nullptr && std::wcsstr(text, option) != nullptr;
}

// Each byte becomes the code point of the same value, which is enough for the ASCII digits and
// letters snprintf writes here.
std::wstring Widen(const char* text) {
    std::wstring out;
    for (; *text != '\0'; ++text) out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return out;
}

}  // namespace

const wchar_t* StepOperationText(RunStep step) {
    // A step outside 0..3 gives an empty text instead of reading past the table.
    if (step < RunStep::kOpenArchive || step > RunStep::kSpawn) return L"";
    return kOperationTexts[static_cast<int>(step)];
}

bool ReadOptions(const wchar_t* command_line, RunState& state) {
    if (Holds(command_line, kOptionSilent) || Holds(command_line, kOptionVerySilent)) state.silent = true;
    // Decided before the msi flag is set and from the text alone, so "/msi" or "/oem" hide the
    // window without making the run silent.
    const bool show_window = !state.silent && !Holds(command_line, kOptionOem) && !Holds(command_line, kOptionMsi);
    if (Holds(command_line, kOptionMsi)) state.msi = true;
    if (Holds(command_line, kOptionAutorun)) state.autorun = true;
    return show_window;
}

std::wstring FormatErrorReport(SfxResult code, RunStep step) {
    // The numbers are formatted narrow and widened: the wide printf family disagrees
    // between runtimes on what "%s" means, and these digits are plain ASCII.
    char numbers[32];
    // For code 0x80070005 this gives "-2147024891 (80070005)".
    std::snprintf(numbers, sizeof numbers, "%d (%08X)", static_cast<int32_t>(code), static_cast<unsigned>(code));
    std::wstring report = L"An error ";
    report += Widen(numbers);
    report += L" has occured.\nLast performed operation was:\n";
    report += StepOperationText(step);
    report += L"\n\n";
    return report;
}

SfxResult MapMsiExitCode(SfxResult code) {
    if (code == kOk || code == kSfxExitSuccess) return kMsiSuccess;
    if (code == kErrCancelled) return kMsiUserExit;
    return kMsiInstallFailure;
}

SfxResult FinishRun(const RunState& state, SfxResult result, RunStep step, uint32_t status,
                    const ShowReportFn& show) {
    if (result != kOk) {
        // At the start step a nonzero status word replaces the operation's code, so a main program
        // that exited with 3 is reported and ends the run as 3.
        if (step == RunStep::kSpawn && status != 0) result = status;
        const std::wstring report = FormatErrorReport(result, step);
        if (!state.silent && show) show(report);
    } else {
        // On success the status word passes through, so the main program's exit code becomes the
        // process's.
        result = status;
    }
    // Mapped after the report, so the report shows the unmapped number.
    if (state.msi) result = MapMsiExitCode(result);
    return result;
}
