// The Windows operations of a run: its own file, working folder, archive, progress
// window, installed product and processes, handed to the run's sequence.
#include "launcher/run.h"

#include <windows.h>

#include <string>

#include "archive/open_checked.h"
#include "archive/own_block_policy.h"
#include "archive/sfx_archive.h"
#include "launcher/command_line.h"
#include "launcher/edition.h"
#include "launcher/error_box.h"
#include "launcher/file_retry.h"
#include "launcher/image_binding.h"
#include "launcher/redirection_trust.h"
#include "launcher/installed_product.h"
#include "launcher/own_paths.h"
#include "common/path_text.h"
#include "launcher/run_sequence.h"
#include "launcher/ui_library.h"
#include "launcher/work_folder.h"
#include "progress/progress_session.h"
#include "progress/progress_window_win.h"
#include "storage/file_copy.h"

// Imported by its ordinal, 17, through the import library the build makes for it;
// comctl32 by name when that library is absent.
extern "C" DECLSPEC_IMPORT void WINAPI InitCommonControls(void);

namespace {

constexpr wchar_t kMainProgramFile[] = L"setup.ovr";
constexpr wchar_t kLaunchFile[] = L"velmo.setup";

// What the operations share. Destroyed in reverse order: the progress window, if the
// run left it open, is closed; the archive goes, the folder is let go of, and the
// run's own file is closed last.
struct RunPlatform {
    HINSTANCE instance = nullptr;
    const wchar_t* command_line = L"";
    OwnPaths own;
    // The program's own file, opened once for the whole run. Every read of the run
    // goes through this handle: the signature search, the whole-file check, the
    // trailer, the directory, every entry and the "/Autorun" copy. It lets others
    // read but not write, rename or delete the file, so the file cannot be swapped
    // for another between the check and the reads behind it.
    CUFile own_file;
    std::wstring work_folder;
    FolderHold work_folder_hold;  // keeps the folder in place until its removal
    CSfxArchive archive;
    OpenReport opened;  // how the own file was opened: where its binding slot is
    CProgressWindow progress_window;
    ProgressSession progress{progress_window};
};

// The main program and the launch file, both new files made inside the held folder;
// the launch file is copied from the main program's file opened there, not by path.
Status ExtractMainAndLaunchFile(RunPlatform& run) {
    const HeldFolder folder = run.work_folder_hold.Folder();
    const Status result = run.archive.ExtractMainProgramIn(folder, kMainProgramFile);
    if (result != kOk) return result;
    // A launch file that could not be made shows later as a failed start.
    CUFile main_file;
    if (main_file.OpenReadIn(folder, kMainProgramFile)) {
        static_cast<void>(CopyToNewFileIn(main_file, folder, kLaunchFile));
    }
    return kOk;
}

StartPlan BuildStartPlan(RunPlatform& run) {
    StartPlan plan;
    plan.launch_file = JoinPath(run.work_folder, kLaunchFile);
    plan.command_line = BuildCommandLine(run.archive.CommandLineTemplate(), run.own.program_name,
                                         run.own.source_folder, run.work_folder, run.command_line);
    // The main program copes without its interface library.
    const HeldFolder folder = run.work_folder_hold.Folder();
    WriteUiLibrary(run.instance, run.work_folder, &folder);
    return plan;
}

// Installers of the editions that carry a program part and a "prod-kto.qjz" or
// "prod-rmn.qjz" package consult an installed product.
ProductDecision AskInstalledProduct(const RunPlatform& run, const std::wstring& launch_file) {
    if (!EditionConsultsInstalledProduct(run.work_folder)) return ProductDecision();
    return ConsultInstalledProduct(launch_file);
}

class WindowsRun : public RunOps {
public:
    explicit WindowsRun(RunPlatform& run) : run_(run) {}

    void InitControls() override { InitCommonControls(); }
    void StartProgress() override { run_.progress.Start(run_.instance); }
    void CloseProgress() override { run_.progress.Close(); }
    // A path that cannot be had leaves it empty, and opening the archive fails.
    void OpenOwnFile() override {
        static_cast<void>(FindOwnPaths(run_.own));
        run_.own_file.OpenReadDenyWrite(run_.own.module_path.c_str());
    }
    Status CreateWorkFolder() override {
        const bool elevated = ProcessIsElevated();
        // An elevated run follows no link that another program of the user planted.
        if (elevated) TrustNoUserRedirection();
        const Status result = CreateRunWorkFolder(run_.work_folder, run_.work_folder_hold, elevated);
        folder_made_ = result == kOk;
        return result;
    }
    RelaunchOutcome Relaunch(const StartedFn& on_started) override {
        return RelaunchFromWorkFolder(run_.own, run_.own_file, run_.work_folder, run_.work_folder_hold.Folder(),
                                      run_.command_line, on_started);
    }
    // The clean-up is best effort: what stays (a locked file, a link) leaves the folder in
    // place and never changes the run's code.
    void RemoveWorkFolder() override {
        if (!folder_made_) return;  // only a folder this run made (a failed allocation may end the run before)
        static_cast<void>(RemoveRunWorkFolder(run_.work_folder, run_.work_folder_hold));
        folder_made_ = false;
    }
    // A file that could not be opened is one whose signature cannot be found.
    Status OpenArchive() override {
        if (!run_.own_file.IsOpen()) return kErrFileInvalid;
        return OpenCheckedArchive(run_.archive, run_.own_file, kCompiledKeySets, kBuildOwnBlockPolicy, true,
                                  &run_.opened);
    }
    bool ImageSlotMatchesOwnFile() override { return ImageSlotMatchesFile(run_.own_file, run_.opened.bind_offset); }
    FileIdMatch ImageFileMatchesOwnFile() override { return ImageFileMatches(run_.own_file); }
    Status ExtractMain() override { return ExtractMainAndLaunchFile(run_); }
    Status ExtractFiles() override {
        return run_.archive.ExtractFilesIn(run_.work_folder_hold.Folder(), &run_.progress);
    }
    StartPlan PrepareStart() override { return BuildStartPlan(run_); }
    ProductDecision ConsultProduct(const std::wstring& launch_file) override {
        return AskInstalledProduct(run_, launch_file);
    }
    bool BuildOutdated() override { return IsBuildOutdated(); }
    // The working folder's launch file is held, shared with readers only, from before
    // its process is created until it exists: what starts is the file the run wrote.
    Status Spawn(const StartPlan& plan, const StartedFn& on_started, uint32_t& status) override {
        CUFile hold;
        if (plan.launch_file == JoinPath(run_.work_folder, kLaunchFile)) {
            // Not there, or not a plain file of ours: nothing is started.
            if (!hold.OpenReadIn(run_.work_folder_hold.Folder(), kLaunchFile)) {
                status = 0;
                return hold.GetError();
            }
        }
        return SpawnAndWait(plan.launch_file.c_str(), plan.command_line.c_str(), &status, on_started, &hold);
    }
    void DeleteLaunchFile(const StartPlan& plan) override { DeleteFileRetry(plan.launch_file.c_str()); }
    void Show(const std::wstring& text) override { ShowErrorBox(text); }

private:
    RunPlatform& run_;
    bool folder_made_ = false;
};

}  // namespace

uint32_t RunSetup(void* instance, const wchar_t* command_line) {
    RunPlatform run;
    run.instance = static_cast<HINSTANCE>(instance);
    if (command_line != nullptr) run.command_line = command_line;
    WindowsRun ops(run);
    return RunSequence(run.command_line, ops);
}
