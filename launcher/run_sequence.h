// The order of a run's stages and what each decides, over a table of platform
// operations (the program's in run_win.cpp, fakes in tests).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/installed_product.h"
#include "launcher/run_state.h"
#include "launcher/spawn.h"
#include "storage/result_codes.h"

// What the main program is started with.
struct StartPlan {
    std::wstring launch_file;   // the working folder's "velmo.setup", or the product's copy
    std::wstring command_line;  // the main program's arguments
};

// How the stages from the archive to the last start ended.
struct RunOutcome {
    SfxResult code = kOk;          // 0, or the failing operation's code
    RunStep stage = StepOpenArchive; // the stage the code belongs to
    uint32_t status = 0;           // the status word: the main program's exit code, or the product's
    bool show_report = true;       // false when the user has been told already
};

struct RunOps {
    std::function<void()> init_controls;
    std::function<void()> start_progress;
    std::function<void()> close_progress;
    // Finds the program's own paths and opens its own file for the whole run.
    std::function<void()> open_own_file;
    // Makes and holds the run's own working folder: 0, or why there is none.
    std::function<SfxResult()> create_work_folder;
    // "/Autorun": runs a copy from the working folder (on_started as for spawn).
    std::function<RelaunchOutcome(const StartedFn& on_started)> relaunch;
    // Empties and removes the working folder this run made.
    std::function<void()> remove_work_folder;
    std::function<SfxResult()> open_archive;
    // Unpacks the main program and copies it to the launch file.
    std::function<SfxResult()> extract_main;
    // Extracts the files, driving the progress bar.
    std::function<SfxResult()> extract_files;
    // Builds the command line and writes the interface library.
    std::function<StartPlan()> prepare_start;
    // The installed product's decision; kNone for an edition that does not ask.
    std::function<ProductDecision(const std::wstring& launch_file)> consult_product;
    std::function<bool()> build_outdated;
    std::function<SfxResult(const StartPlan& plan, const StartedFn& on_started, uint32_t& status)> spawn;
    std::function<void(const StartPlan& plan)> delete_launch_file;
    ShowReportFn show;
};

// Applies the product's decision to plan. A refusal shows kProductUpdatingMessage
// unless silent and returns true: the main program is not started, and the run ends
// with code 5 at the start stage, the status word its exit code, with no report.
bool ApplyProductDecision(const ProductDecision& decision, StartPlan& plan, bool silent, const ShowReportFn& show);

// The whole run, from the options to the exit code.
uint32_t RunSequence(const wchar_t* command_line, const RunOps& ops);
