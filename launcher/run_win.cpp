// The run sequence: options, working folder, archive, extraction, the starts of the
// main program, the report and the clean-up, numbered as the steps of a run.
#include "launcher/run.h"

#include <windows.h>

#include <string>

#include "archive/own_block_policy.h"
#include "archive/sfx_archive.h"
#include "launcher/command_line.h"
#include "launcher/edition.h"
#include "launcher/error_box.h"
#include "launcher/file_retry.h"
#include "launcher/installed_product.h"
#include "launcher/own_paths.h"
#include "common/path_text.h"
#include "launcher/run_state.h"
#include "launcher/spawn.h"
#include "launcher/start_loop.h"
#include "launcher/ui_library.h"
#include "launcher/work_folder.h"
#include "progress/progress.h"

// Imported by its ordinal, 17, through the import library the build makes for it;
// comctl32 by name when that library is absent.
extern "C" DECLSPEC_IMPORT void WINAPI InitCommonControls(void);

namespace {

constexpr wchar_t kMainProgramFile[] = L"setup.ovr";
constexpr wchar_t kLaunchFile[] = L"velmo.setup";

// What the run knows and decides, shared by its steps.
struct Run {
    HINSTANCE instance = nullptr;
    const wchar_t* command_line = L"";
    RunState state;
    OwnPaths own;
    // The program's own file, opened once for the whole run (see RunSetup).
    CUFile own_file;
    std::wstring work_folder;
    SfxResult work_folder_result = kOk;  // nonzero: no folder of our own was made
    FolderHold work_folder_hold;         // keeps the folder in place until its removal
    RunStep step = StepOpenArchive;
    uint32_t status = 0;
    std::wstring launch_file;
    std::wstring child_command_line;
    bool stop = false;
};

// Step 13: the decisions taken between the last extraction and the first start.
// Installers of the editions that carry a program part and a "prod-kto.qjz" or
// "prod-rmn.qjz" package consult an installed product, which may refuse the run
// while it updates itself (stop, result 5, status 0x2000000a, its own message
// shown) or take over the launch file and add "/spawnfordeleter". Then an outdated
// build adds "/inet" where the command line asks for "/GetEdition:".
SfxResult DecideBeforeFirstStart(Run& run) {
    SfxResult result = kOk;
    run.stop = false;
    run.status = 0;
    if (EditionConsultsInstalledProduct(run.work_folder)) {
        ConsultInstalledProduct(
            ProductConsultation{run.launch_file, run.child_command_line, run.status, run.state.silent, result, run.stop});
        if (run.stop) return result;
    }
    ApplyEditionRules(run.child_command_line);
    return result;
}

// Steps 6 to 14. Each stage records its step before it can fail; the first failure
// ends the stages and the run goes on with step 15.
SfxResult ExtractAndStart(Run& run, CSfxArchive& archive) {
    // Step 6: the archive behind our own image, read through the one handle. A file
    // that could not be opened is one whose signature cannot be found.
    run.step = StepOpenArchive;
    if (!run.own_file.IsOpen()) return kErrFileInvalid;
    SfxResult result = archive.OpenArchive(run.own_file, kBuildOwnBlockPolicy);
    if (result != kOk) return result;

    // Step 7
    const std::wstring main_file = JoinPath(run.work_folder, kMainProgramFile);
    run.launch_file = JoinPath(run.work_folder, kLaunchFile);

    // Step 8: the main program. Without a working folder of our own it fails here,
    // rather than unpacking into the current folder or into somebody else's, and is
    // reported as what it is for the user: the main program's file cannot be made.
    run.step = StepExtractMain;
    if (run.work_folder_result != kOk) return kErrCannotMake;
    result = archive.ExtractMainProgram(main_file.c_str());
    if (result != kOk) return result;

    // Step 9: a launch file that could not be made shows later as a failed start.
    CopyFileRetry(main_file.c_str(), run.launch_file.c_str());

    // Step 10
    run.step = StepExtractFiles;
    result = archive.ExtractFiles(run.work_folder.c_str());
    if (result != kOk) return result;

    // Step 11
    run.child_command_line = BuildCommandLine(archive.CommandLineTemplate(), run.own.program_name,
                                              run.own.source_folder, run.work_folder, run.command_line);

    // Step 12: the main program copes without its interface library.
    run.step = StepSpawn;
    WriteUiLibrary(run.instance, run.work_folder);

    // Step 13
    result = DecideBeforeFirstStart(run);
    if (run.stop) return result;

    // Step 14: the start loop.
    StartLoopOps ops;
    ops.spawn = [&run](uint32_t& status) {
        return SpawnAndWait(run.launch_file.c_str(), run.child_command_line.c_str(), &status);
    };
    ops.delete_launch_file = [&run]() { DeleteFileRetry(run.launch_file.c_str()); };
    return RunStartLoop(result, run.stop, run.status, ops);
}

}  // namespace

uint32_t RunSetup(void* instance, const wchar_t* command_line) {
    Run run;
    run.instance = static_cast<HINSTANCE>(instance);
    if (command_line != nullptr) run.command_line = command_line;

    // Step 1: the common controls, whatever the options.
    InitCommonControls();

    // Step 2
    if (ReadOptions(run.command_line, run.state)) StartProgressWindow(run.instance);

    // Step 3: a path that cannot be had leaves it empty, and opening the archive fails.
    FindOwnPaths(run.own);
    // Our own file is opened once, before anything is read from it, and held until the
    // run ends. Every read of the run goes through this handle: the signature search,
    // the whole-file check, the trailer, the directory, every entry and the "/Autorun"
    // copy. It lets others read but not write, rename or delete the file, so the file
    // cannot be swapped for another between the check and the reads behind it.
    run.own_file.OpenReadDenyWrite(run.own.module_path.c_str());

    // Step 4
    run.work_folder_result = CreateRunWorkFolder(run.work_folder, run.work_folder_hold, ProcessIsElevated());

    // Step 5: "/Autorun" hands the whole run to a copy in the working folder.
    if (run.state.autorun && run.work_folder_result == kOk) {
        const RelaunchOutcome relaunch =
            RelaunchFromWorkFolder(run.own, run.own_file, run.work_folder, run.command_line);
        if (relaunch.copied) {
            // The copy's clean-up could not remove the folder while it was held.
            RemoveRunWorkFolder(run.work_folder, run.work_folder_hold);
            CloseProgressWindow();
            return relaunch.code;
        }
    }

    // Steps 6 to 14
    CSfxArchive archive;
    SfxResult result = ExtractAndStart(run, archive);

    // Step 15
    CloseProgressWindow();

    // Step 16
    result = FinishRun(run.state, result, run.step, run.status, ShowErrorBox);

    // Step 17: only a folder this run made is emptied; the archive goes out of scope,
    // then the run's own file is closed.
    if (run.work_folder_result == kOk) RemoveRunWorkFolder(run.work_folder, run.work_folder_hold);
    return result;
}
