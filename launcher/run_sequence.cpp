// The run's stages in order, each returning what it decided, and the clean-up.
#include "launcher/run_sequence.h"

#include "launcher/edition.h"
#include "launcher/start_loop.h"

namespace {

RunOutcome Failed(SfxResult code, RunStep stage) { return RunOutcome{code, stage, 0, true}; }

// Without a working folder of its own the main program fails here, rather than being
// unpacked into the current folder or into somebody else's, and is reported as what
// it is for the user: the main program's file cannot be made.
SfxResult ExtractMainStage(const RunOps& ops, bool have_work_folder) {
    if (!have_work_folder) return kErrCannotMake;
    return ops.extract_main();
}

// The start loop over the plan; the progress window closes as each start begins.
RunOutcome StartStage(const RunOps& ops, const StartPlan& plan) {
    StartLoopOps loop;
    loop.spawn = [&ops, &plan](uint32_t& status) { return ops.spawn(plan, ops.close_progress, status); };
    loop.delete_launch_file = [&ops, &plan]() { ops.delete_launch_file(plan); };
    const StartLoopResult last = RunStartLoop(loop);
    return RunOutcome{last.result, StepSpawn, last.status, true};
}

// The decisions between the last extraction and the first start: the installed
// product's, then the build-age rule.
RunOutcome DecideAndStart(const RunOps& ops, const RunState& state) {
    StartPlan plan = ops.prepare_start();
    const ProductDecision decision = ops.consult_product(plan.launch_file);
    if (decision.kind == ProductDecision::kRefused) ops.close_progress();
    if (ApplyProductDecision(decision, plan, state.silent, ops.show)) {
        return RunOutcome{kErrAccessDenied, StepSpawn, decision.status, false};
    }
    if (ApplyEditionRules(plan.command_line, ops.build_outdated())) ops.close_progress();
    return StartStage(ops, plan);
}

// From the archive to the last start; the first failure ends the stages.
RunOutcome ExtractAndStart(const RunOps& ops, const RunState& state, bool have_work_folder) {
    SfxResult code = ops.open_archive();
    if (code != kOk) return Failed(code, StepOpenArchive);
    code = ExtractMainStage(ops, have_work_folder);
    if (code != kOk) return Failed(code, StepExtractMain);
    code = ops.extract_files();
    if (code != kOk) return Failed(code, StepExtractFiles);
    return DecideAndStart(ops, state);
}

// The report and the exit code; a report already given is not given twice.
SfxResult FinishStage(const RunState& state, const RunOutcome& outcome, const ShowReportFn& show) {
    RunState reporting = state;
    if (!outcome.show_report) reporting.silent = true;
    return FinishRun(reporting, outcome.code, outcome.stage, outcome.status, show);
}

}  // namespace

bool ApplyProductDecision(const ProductDecision& decision, StartPlan& plan, bool silent, const ShowReportFn& show) {
    switch (decision.kind) {
    case ProductDecision::kRefused:
        if (!silent && show) show(kProductUpdatingMessage);
        return true;
    case ProductDecision::kTakeOver:
        plan.launch_file = decision.launch_file;
        plan.command_line += L' ';
        plan.command_line += kSpawnForDeleterOption;
        return false;
    case ProductDecision::kNone:
        break;
    }
    return false;
}

uint32_t RunSequence(const wchar_t* command_line, const RunOps& ops) {
    // The common controls, whatever the options.
    ops.init_controls();
    RunState state;
    if (ReadOptions(command_line, state)) ops.start_progress();
    ops.open_own_file();
    const bool have_work_folder = ops.create_work_folder() == kOk;

    // "/Autorun" hands the whole run to a copy in the working folder.
    if (state.autorun && have_work_folder) {
        const RelaunchOutcome relaunch = ops.relaunch(ops.close_progress);
        if (relaunch.copied) {
            // The copy's clean-up could not remove the folder while it was held.
            ops.remove_work_folder();
            ops.close_progress();
            return relaunch.code;
        }
    }

    const RunOutcome outcome = ExtractAndStart(ops, state, have_work_folder);
    ops.close_progress();
    const SfxResult code = FinishStage(state, outcome, ops.show);
    // Only a folder this run made is emptied and removed.
    if (have_work_folder) ops.remove_work_folder();
    return code;
}
