// The order of a run's stages and what each decides, over a table of platform
// operations (the program's in run_win.cpp, fakes in tests).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/image_binding.h"
#include "launcher/installed_product.h"
#include "launcher/run_state.h"
#include "launcher/spawn.h"
#include "common/result.h"

// What the main program is started with.
struct StartPlan {
    std::wstring launch_file;   // the working folder's "velmo.setup", or the product's copy
    std::wstring command_line;  // the main program's arguments
};

// How the stages from the archive to the last start ended.
struct RunOutcome {
    SfxResult code = kOk;          // 0, or the failing operation's code
    RunStep stage = RunStep::kOpenArchive; // the stage the code belongs to
    uint32_t status = 0;           // the status word: the main program's exit code, or the product's
    bool show_report = true;       // false when the user has been told already
};

// The platform's side of a run.
class RunOps {
public:
    virtual ~RunOps() = default;
    virtual void InitControls() = 0;
    virtual void StartProgress() = 0;
    virtual void CloseProgress() = 0;
    // Finds the program's own paths and opens its own file for the whole run.
    virtual void OpenOwnFile() = 0;
    // Makes and holds the run's own working folder: 0, or why there is none.
    virtual Status CreateWorkFolder() = 0;
    // "/Autorun", once the own file has passed the archive stage: runs a copy of the
    // held file from the working folder (on_started as for Spawn).
    virtual RelaunchOutcome Relaunch(const StartedFn& on_started) = 0;
    // Empties and removes the working folder this run made.
    virtual void RemoveWorkFolder() = 0;
    // The whole-file check and the archive, through the held own file.
    virtual Status OpenArchive() = 0;
    // Once the archive is open: whether the image's binding slot in memory equals the
    // held file's, and how the file the image was mapped from compares with it.
    virtual bool ImageSlotMatchesOwnFile() = 0;
    virtual FileIdMatch ImageFileMatchesOwnFile() = 0;
    // Unpacks the main program and copies it to the launch file.
    virtual Status ExtractMain() = 0;
    // Extracts the files, driving the progress bar.
    virtual Status ExtractFiles() = 0;
    // Builds the command line and writes the interface library.
    virtual StartPlan PrepareStart() = 0;
    // The installed product's decision; kNone for an edition that does not ask.
    virtual ProductDecision ConsultProduct(const std::wstring& launch_file) = 0;
    virtual bool BuildOutdated() = 0;
    virtual Status Spawn(const StartPlan& plan, const StartedFn& on_started, uint32_t& status) = 0;
    virtual void DeleteLaunchFile(const StartPlan& plan) = 0;
    virtual void Show(const std::wstring& text) = 0;
};

// Applies the product's decision to plan. A refusal shows kProductUpdatingMessage
// unless silent and returns true: the main program is not started, and the run ends
// with code 5 at the start stage, the status word its exit code, with no report.
bool ApplyProductDecision(const ProductDecision& decision, StartPlan& plan, bool silent, const ShowReportFn& show);

// The whole run, from the options to the exit code.
[[nodiscard]] uint32_t RunSequence(const wchar_t* command_line, RunOps& ops);
