// Options, operation texts, the error report and the exit code of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/run_state.h"

namespace {

// Expected text for the open-archive step. It is checked on its own and again as the tail of the
// error report, so it must match the text in run_state exactly.
const wchar_t kStep0Text[] =
    L"opening the self-extract archive\n\nTry to download setup file again.\n"
    L"If you use Internet Explorer, clear it's cache before downloading:\n"
    L"Start->Control Panel->Internet Options and Delete Temporary Internet Files.";

// One command line, the value ReadOptions should return (whether the window is shown) and the
// three flags it should leave in the state.
struct OptionCase {
    const char* name;
    const wchar_t* command_line;
    bool window, silent, msi, autorun;
};

TEST(LauncherOptions, FlagsAndWindowFollowTheSubstrings) {
    // Matching is by case-sensitive substring anywhere in the line. "/msiexec" counts as msi, a
    // "/silent" inside a quoted path counts as silent, and "/Silent /MSI /OEM /autorun" sets
    // nothing. "/oem" hides the window without setting a flag, while "/Autorun" sets autorun and
    // keeps the window.
    const OptionCase cases[] = {
        {"nothing", L"", true, false, false, false},
        {"silent", L"/silent", false, true, false, false},
        {"verysilent", L"/verysilent", false, true, false, false},
        {"oem hides the window only", L"/oem", false, false, false, false},
        {"msi", L"/msi", false, false, true, false},
        {"msi inside a longer word", L"/msiexec /x", false, false, true, false},
        {"other case counts as nothing", L"/Silent /MSI /OEM /autorun", true, false, false, false},
        {"autorun keeps the window", L"/Autorun", true, false, false, true},
        {"inside a quoted path", L"\"C:\\x/silent\\y\"", false, true, false, false},
        {"all at once", L"/Autorun /msi /verysilent", false, true, true, true},
    };
    for (const OptionCase& c : cases) {
        // A fresh state for each case, so a flag set by an earlier case cannot make a later one
        // pass.
        RunState state;
        EXPECT_EQ(ReadOptions(c.command_line, state), c.window) << c.name;
        EXPECT_EQ(state.silent, c.silent) << c.name;
        EXPECT_EQ(state.msi, c.msi) << c.name;
        EXPECT_EQ(state.autorun, c.autorun) << c.name;
    }
}

// A null command line is treated like an empty one: the window is shown and no flag is set.
TEST(LauncherOptions, NullCommandLineSetsNothing) {
    RunState state;
    EXPECT_TRUE(ReadOptions(nullptr, state));
    EXPECT_FALSE(state.silent || state.msi || state.autorun);
}

TEST(LauncherReport, OperationTextsAndReportAreExact) {
    EXPECT_EQ(std::wstring(StepOperationText(RunStep::kOpenArchive)), kStep0Text);
    EXPECT_EQ(std::wstring(StepOperationText(RunStep::kExtractMain)), L"extracting main exe");
    EXPECT_EQ(std::wstring(StepOperationText(RunStep::kExtractFiles)), L"extracting files");
    EXPECT_EQ(std::wstring(StepOperationText(RunStep::kSpawn)), L"spawning");
    // The value one past kSpawn has no operation text and gives an empty string.
    EXPECT_EQ(std::wstring(StepOperationText(static_cast<RunStep>(4))), L"");

    // The report shows the code in signed decimal and as eight uppercase hex digits, then the
    // step's text and two newlines. For example, 1006 gives "1006 (000003EE)", and 0xFFFFFFFF
    // gives "-1 (FFFFFFFF)".
    EXPECT_EQ(FormatErrorReport(1006, RunStep::kOpenArchive),
              std::wstring(L"An error 1006 (000003EE) has occured.\nLast performed operation was:\n") + kStep0Text +
                  L"\n\n");
    EXPECT_EQ(FormatErrorReport(0xFFFFFFFFu, RunStep::kExtractMain),
              L"An error -1 (FFFFFFFF) has occured.\nLast performed operation was:\nextracting main exe\n\n");
    EXPECT_EQ(FormatErrorReport(0x2000000a, RunStep::kSpawn),
              L"An error 536870922 (2000000A) has occured.\nLast performed operation was:\nspawning\n\n");
}

TEST(LauncherReport, MsiMapping) {
    const struct {
        SfxResult code, mapped;
    } cases[] = {
        {0, 0}, {0x20000000, 0}, {1223, 1602}, {1, 1603}, {1603, 1603}, {0x20000010, 1603}, {0xFFFFFFFFu, 1603},
    };
    for (const auto& c : cases) EXPECT_EQ(MapMsiExitCode(c.code), c.mapped) << c.code;
}

// Here result is the launcher's own error, step is where it stopped, and status is the started
// program's exit code. The report field holds only the first line, because the rest is checked
// against the step's text.
struct FinishCase {
    const char* name;
    bool silent, msi;
    SfxResult result;
    RunStep step;
    uint32_t status;
    SfxResult exit_code;
    const wchar_t* report;  // the report's first line, or null when no box is shown
};

TEST(LauncherFinishRun, ExitCodesAndReports) {
    // With no launcher error, the program's status is the exit code. A launcher error before
    // kSpawn ignores the status and exits with the error. Msi runs pass either through the
    // mapping. A box appears only for a launcher error in a run that is not silent. A nonzero
    // status at kSpawn becomes the exit code even when result is nonzero, as in the refusal cases.
    const FinishCase cases[] = {
        {"program exited 0", false, false, 0, RunStep::kSpawn, 0, 0, nullptr},
        {"program exit code is the exit code", false, false, 0, RunStep::kSpawn, 1223, 1223, nullptr},
        {"cancel maps to user exit", false, true, 0, RunStep::kSpawn, 1223, 1602, nullptr},
        {"success code kept without msi", false, false, 0, RunStep::kSpawn, 0x20000000, 0x20000000, nullptr},
        {"success code maps to 0", false, true, 0, RunStep::kSpawn, 0x20000000, 0, nullptr},
        {"other code maps to failure", false, true, 0, RunStep::kSpawn, 7, 1603, nullptr},
        {"run again three times", false, false, 0, RunStep::kSpawn, 0x20000010, 0x20000010, nullptr},
        {"archive fails", false, false, 1006, RunStep::kOpenArchive, 0, 1006, L"An error 1006 (000003EE) has occured."},
        {"archive fails with msi", false, true, 1006, RunStep::kOpenArchive, 0, 1603, L"An error 1006 (000003EE) has occured."},
        {"archive fails silently", true, false, 1006, RunStep::kOpenArchive, 0, 1006, nullptr},
        {"status ignored before the start step", false, false, 82, RunStep::kExtractMain, 9, 82,
         L"An error 82 (00000052) has occured."},
        {"failed start reports its own error", false, false, 2, RunStep::kSpawn, 0, 2, L"An error 2 (00000002) has occured."},
        {"failed start is no msi success", false, true, 2, RunStep::kSpawn, 0, 1603, L"An error 2 (00000002) has occured."},
        {"refusal reports the status word", true, false, 5, RunStep::kSpawn, 0x2000000a, 0x2000000a, nullptr},
        {"refusal with msi", true, true, 5, RunStep::kSpawn, 0x2000000a, 1603, nullptr},
    };
    for (const FinishCase& c : cases) {
        RunState state;
        state.silent = c.silent;
        state.msi = c.msi;
        std::vector<std::wstring> shown;
        const SfxResult exit_code =
            FinishRun(state, c.result, c.step, c.status, [&shown](const std::wstring& text) { shown.push_back(text); });
        EXPECT_EQ(exit_code, c.exit_code) << c.name;
        if (c.report == nullptr) {
            EXPECT_TRUE(shown.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(shown.size(), 1u) << c.name;
        EXPECT_EQ(shown[0].substr(0, shown[0].find(L'\n')), c.report) << c.name;
        const std::wstring operation = StepOperationText(c.step);
        // The report must end with the step's operation text followed by two newlines; the 2 is
        // those newlines.
        EXPECT_EQ(shown[0].substr(shown[0].size() - operation.size() - 2), operation + L"\n\n") << c.name;
    }
}

}  // namespace
