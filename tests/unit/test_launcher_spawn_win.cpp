// Starting programs and reading their exit codes, and the "/Autorun" relaunch, on the
// real platform (under wine in CI).
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launcher/command_line.h"
#include "launcher/own_paths.h"
#include "common/path_text.h"
#include "launcher/spawn.h"
#include "launcher/work_folder.h"

namespace {

std::wstring CommandInterpreter() {
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    return JoinPath(system, L"cmd.exe");
}

TEST(LauncherSpawn, ExitCodesComeBackInFull) {
    const std::wstring cmd = CommandInterpreter();
    const struct {
        const wchar_t* arguments;
        uint32_t expected;
    } cases[] = {
        {L"/c exit 0", 0},
        {L"/c exit 1223", 1223},
        {L"/c exit 536870912", 0x20000000},
        {L"/c exit 536870928", 0x20000010},
        {L"/c exit -1073741819", 0xC0000005},
    };
    for (const auto& c : cases) {
        uint32_t status = 12345;
        EXPECT_EQ(SpawnAndWait(cmd.c_str(), c.arguments, &status), kOk) << c.expected;
        EXPECT_EQ(status, c.expected);
    }
    EXPECT_EQ(SpawnAndWait(cmd.c_str(), L"/c exit 3", nullptr), kOk);
}

TEST(LauncherSpawn, LongCommandLinesUpToThePlatformLimit) {
    const std::wstring cmd = CommandInterpreter();
    // Far past 260 characters, well within what the interpreter itself takes.
    const std::wstring arguments = L"/c exit 9 & rem " + std::wstring(3000, L'x');
    uint32_t status = 0;
    EXPECT_EQ(SpawnAndWait(cmd.c_str(), arguments.c_str(), &status), kOk);
    EXPECT_EQ(status, 9u);

    const std::wstring too_long(kMaxChildCommandLine, L'x');
    status = 12345;
    EXPECT_EQ(SpawnAndWait(cmd.c_str(), too_long.c_str(), &status), kErrFilenameTooLong);
    EXPECT_EQ(status, 0u);
}

TEST(LauncherSpawn, AProgramThatCannotStartGivesThePlatformError) {
    uint32_t status = 12345;
    const Status result = SpawnAndWait(L"C:\\no\\such\\program.exe", L"", &status);
    EXPECT_TRUE(result == ERROR_PATH_NOT_FOUND || result == ERROR_FILE_NOT_FOUND) << result.code();
    EXPECT_EQ(status, 0u);
}

TEST(LauncherRelaunch, CopyRunsWithTheFollowingOptionsAndIsRemoved) {
    // The copy is this test program; should the options not reach it, it must not
    // relaunch itself again.
    if (GetEnvironmentVariableW(L"SFX_LAUNCHER_RELAUNCHED", nullptr, 0) != 0) GTEST_SKIP() << "inside the copy";
    SetEnvironmentVariableW(L"SFX_LAUNCHER_RELAUNCHED", L"1");

    OwnPaths own;
    ASSERT_EQ(FindOwnPaths(own), kOk);
    CUFile own_file;
    ASSERT_TRUE(own_file.OpenReadDenyWrite(own.module_path.c_str())) << own_file.GetError();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::wstring report = JoinPath(temp, (L"sfxrl" + tag + L".xml").c_str());
    DeleteFileW(report.c_str());
    std::wstring work;
    FolderHold hold;
    ASSERT_EQ(CreateWorkFolder(work, hold), kOk);

    // What follows "/Autorun" selects one quick test and names a report outside the
    // working folder, so the report shows the copy ran with those options.
    const std::wstring command_line =
        L"/Autorun --gtest_filter=LauncherSpawn.AProgramThatCannotStartGivesThePlatformError --gtest_output=xml:" +
        report;
    const RelaunchOutcome outcome = RelaunchFromWorkFolder(own, own_file, work, hold.Folder(), command_line.c_str());
    // The copy is gone; the folder stays while it is held, and goes with the run's removal.
    EXPECT_EQ(GetFileAttributesW(JoinPath(work, own.program_name.c_str()).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(RemoveRunWorkFolder(work, hold), kOk);
    SetEnvironmentVariableW(L"SFX_LAUNCHER_RELAUNCHED", nullptr);
    EXPECT_TRUE(outcome.copied);
    EXPECT_EQ(outcome.code, kOk);
    EXPECT_EQ(GetFileAttributesW(work.c_str()), INVALID_FILE_ATTRIBUTES);
    HANDLE file = CreateFileW(report.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string xml(GetFileSize(file, nullptr), '\0');
    DWORD read = 0;
    ReadFile(file, &xml[0], static_cast<DWORD>(xml.size()), &read, nullptr);
    CloseHandle(file);
    DeleteFileW(report.c_str());
    EXPECT_NE(xml.find("AProgramThatCannotStartGivesThePlatformError"), std::string::npos);
    EXPECT_EQ(xml.find("ExitCodesComeBackInFull"), std::string::npos);

    // No working folder: no copy, the normal run goes on.
    EXPECT_FALSE(RelaunchFromWorkFolder(own, own_file, L"", hold.Folder(), L"/Autorun").copied);
    // A folder not held (no handle): the copy fails.
    EXPECT_FALSE(RelaunchFromWorkFolder(own, own_file, L"C:\\no\\such\\folder", hold.Folder(), L"/Autorun").copied);
}

}  // namespace
#endif
