// Process start and wait, and the "/Autorun" relaunch.
#include "launcher/spawn.h"

#include <windows.h>

#include <vector>

#include "launcher/command_line.h"
#include "launcher/handles_win.h"
#include "common/path_text.h"
#include "launcher/work_folder.h"
#include "storage/file_copy.h"

namespace {

// Not present before Windows 2000, hence looked up rather than imported.
void AllowForeground(DWORD process_id) {
    using AllowFn = BOOL(WINAPI*)(DWORD);
    HMODULE user32 = GetModuleHandleW(L"User32.dll");
    if (user32 == nullptr) return;
    auto allow = reinterpret_cast<AllowFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AllowSetForegroundWindow")));
    if (allow != nullptr) allow(process_id);
}

}  // namespace

Status SpawnAndWait(const wchar_t* program, const wchar_t* arguments, uint32_t* status,
                       const StartedFn& on_started, CUFile* held) {
    if (status != nullptr) *status = 0;
    std::wstring line;
    const Status formed = FormatChildCommandLine(program, arguments, line);
    if (formed != kOk) return formed;
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> writable(line.begin(), line.end());
    writable.push_back(L'\0');

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    const BOOL created = CreateProcessW(program, writable.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                        nullptr, &startup, &info);
    const SfxResult error = created ? kOk : LastErrorOrGeneric();
    if (held != nullptr) held->Close();
    if (!created) return error;
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);

    AllowForeground(info.dwProcessId);
    if (on_started) on_started();
    ResumeThread(thread.get());
    WaitForSingleObject(process.get(), INFINITE);

    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) return LastErrorOrGeneric();
    if (status != nullptr) *status = exit_code;
    return kOk;
}

RelaunchOutcome RelaunchFromWorkFolder(const OwnPaths& own, CGenFile& own_file, const std::wstring& work_folder,
                                       const HeldFolder& held, const wchar_t* command_line,
                                       const StartedFn& on_started) {
    RelaunchOutcome outcome;
    // Without a folder of its own the copy would land in the current folder.
    if (work_folder.empty()) return outcome;
    const std::wstring copy = JoinPath(work_folder, own.program_name.c_str());
    // Not CopyFileW by path: whatever stands at our path now may not be our file.
    if (CopyToNewFileIn(own_file, held, own.program_name.c_str()) != kOk) return outcome;
    // Like the launch file, the copy is held without write sharing until it runs.
    CUFile copy_hold;
    if (!copy_hold.OpenReadIn(held, own.program_name.c_str())) return outcome;
    const std::wstring arguments = AutorunArguments(command_line);
    uint32_t copy_status = 0;
    outcome.copied = true;
    outcome.code = SpawnAndWait(copy.c_str(), arguments.c_str(), &copy_status, on_started, &copy_hold).code();
    SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
    // What the copy's own clean-up left is tried once more; the folder's removal is
    // best effort, and the run's code is the copy's.
    static_cast<void>(DeleteTree(work_folder, L"*.*", false));
    return outcome;
}
