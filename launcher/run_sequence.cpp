// The run's stages in order, each returning what it decided, and the clean-up.
#include "launcher/run_sequence.h"

#include "launcher/edition.h"
#include "launcher/out_of_memory.h"
#include "launcher/start_loop.h"

namespace {

RunOutcome Failed(const Status& status, RunStep stage) { return RunOutcome{status.code(), stage, 0, true}; }

// Without a working folder of its own the main program fails here, rather than being
// unpacked into the current folder or into somebody else's, and is reported as what
// it is for the user: the main program's file cannot be made.
Status ExtractMainStage(RunOps& ops, bool have_work_folder) {
    if (!have_work_folder) return kErrCannotMake;
    return ops.ExtractMain();
}

// The start loop over the plan; the progress window closes as each start begins.
RunOutcome StartStage(RunOps& ops, const StartPlan& plan) {
    StartLoopOps loop;
    const StartedFn close = [&ops]() { ops.CloseProgress(); };
    loop.spawn = [&ops, &plan, &close](uint32_t& status) { return ops.Spawn(plan, close, status); };
    loop.delete_launch_file = [&ops, &plan]() { ops.DeleteLaunchFile(plan); };
    const StartLoopResult last = RunStartLoop(loop);
    return RunOutcome{last.result.code(), RunStep::kSpawn, last.status, true};
}

// The decisions between the last extraction and the first start: the installed
// product's, then the build-age rule.
RunOutcome DecideAndStart(RunOps& ops, const RunState& state) {
    StartPlan plan = ops.PrepareStart();
    const ProductDecision decision = ops.ConsultProduct(plan.launch_file);
    if (decision.kind == ProductDecision::Kind::kRefused) ops.CloseProgress();
    if (ApplyProductDecision(decision, plan, state.silent, [&ops](const std::wstring& text) { ops.Show(text); })) {
        return RunOutcome{kErrAccessDenied, RunStep::kSpawn, decision.status, false};
    }
    if (ApplyEditionRules(plan.command_line, ops.BuildOutdated())) ops.CloseProgress();
    return StartStage(ops, plan);
}

// The whole-file check, the archive, and the proof that the image running is the one
// in the held file: a file checked but not the one this image came from (renamed
// away and replaced while the program started) is refused as invalid.
Status OpenArchiveStage(RunOps& ops) {
    SetOutOfMemoryStep(RunStep::kOpenArchive);
    const Status code = ops.OpenArchive();
    if (code != kOk) return code;
    const bool slot_matches = ops.ImageSlotMatchesOwnFile();
    return ImageBindingVerdict(slot_matches, ops.ImageFileMatchesOwnFile());
}

// From the open archive to the last start; the first failure ends the stages.
RunOutcome ExtractAndStart(RunOps& ops, const RunState& state, bool have_work_folder) {
    SetOutOfMemoryStep(RunStep::kExtractMain);
    Status code = ExtractMainStage(ops, have_work_folder);
    if (code != kOk) return Failed(code, RunStep::kExtractMain);
    SetOutOfMemoryStep(RunStep::kExtractFiles);
    code = ops.ExtractFiles();
    if (code != kOk) return Failed(code, RunStep::kExtractFiles);
    SetOutOfMemoryStep(RunStep::kSpawn);
    return DecideAndStart(ops, state);
}

// The report and the exit code; a report already given is not given twice.
SfxResult FinishStage(const RunState& state, const RunOutcome& outcome, RunOps& ops) {
    RunState reporting = state;
    if (!outcome.show_report) reporting.silent = true;
    return FinishRun(reporting, outcome.code, outcome.stage, outcome.status,
                     [&ops](const std::wstring& text) { ops.Show(text); });
}

}  // namespace

bool ApplyProductDecision(const ProductDecision& decision, StartPlan& plan, bool silent, const ShowReportFn& show) {
    switch (decision.kind) {
    case ProductDecision::Kind::kRefused:
        if (!silent && show) show(kProductUpdatingMessage);
        return true;
    case ProductDecision::Kind::kTakeOver:
        plan.launch_file = decision.launch_file;
        plan.command_line += L' ';
        plan.command_line += kSpawnForDeleterOption;
        return false;
    case ProductDecision::Kind::kNone:
        break;
    }
    return false;
}

uint32_t RunSequence(const wchar_t* command_line, RunOps& ops) {
    // The common controls, whatever the options.
    ops.InitControls();
    RunState state;
    // From here a failed allocation ends the run as a failed step would.
    const OutOfMemoryEnd out_of_memory_end(ops, state);
    if (ReadOptions(command_line, state)) ops.StartProgress();
    ops.OpenOwnFile();
    const bool have_work_folder = ops.CreateWorkFolder() == kOk;

    // Nothing is copied or started from a file that was not checked first.
    const Status opened = OpenArchiveStage(ops);
    // "/Autorun" hands the whole run to a copy in the working folder.
    if (opened == kOk && state.autorun && have_work_folder) {
        const RelaunchOutcome relaunch = ops.Relaunch([&ops]() { ops.CloseProgress(); });
        if (relaunch.copied) {
            // The copy's clean-up could not remove the folder while it was held.
            ops.RemoveWorkFolder();
            ops.CloseProgress();
            return relaunch.code;
        }
    }

    const RunOutcome outcome =
        opened != kOk ? Failed(opened, RunStep::kOpenArchive) : ExtractAndStart(ops, state, have_work_folder);
    ops.CloseProgress();
    const SfxResult code = FinishStage(state, outcome, ops);
    // Only a folder this run made is emptied and removed.
    if (have_work_folder) ops.RemoveWorkFolder();
    return code;
}
