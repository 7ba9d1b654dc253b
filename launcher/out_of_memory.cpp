// The run a failed allocation ends (see out_of_memory.h).
#include "launcher/out_of_memory.h"

#include <atomic>

#include "launcher/run_sequence.h"

namespace {

struct ArmedRun {
    RunOps* ops = nullptr;
    const RunState* state = nullptr;  // the run's own, filled in as it reads its options
    std::atomic<int> step{-1};
    // Set by the first call to EndRunOutOfMemory: the one report of the run.
    std::atomic<bool> ending{false};
};

// Initialised before any code runs (no constructor to order or guard).
ArmedRun g_armed;

ArmedRun& Armed() { return g_armed; }

// The code without the report: what a call that cannot report returns.
uint32_t PlainCode(const RunState* state) {
    return state != nullptr && state->msi ? MapMsiExitCode(kErrNotEnoughMemory) : kErrNotEnoughMemory;
}

}  // namespace

OutOfMemoryEnd::OutOfMemoryEnd(RunOps& ops, const RunState& state) {
    ArmedRun& run = Armed();
    run.state = &state;
    run.ops = &ops;
    run.ending.store(false);
    run.step.store(static_cast<int>(RunStep::kOpenArchive));
}

OutOfMemoryEnd::~OutOfMemoryEnd() {
    ArmedRun& run = Armed();
    run.ops = nullptr;
    run.state = nullptr;
    run.step.store(-1);
}

void SetOutOfMemoryStep(RunStep step) { Armed().step.store(static_cast<int>(step)); }

int OutOfMemoryStep() { return Armed().step.load(); }

uint32_t EndRunOutOfMemory() {
    ArmedRun& run = Armed();
    RunOps* ops = run.ops;
    if (ops == nullptr || run.ending.exchange(true)) return PlainCode(run.state);
    ops->CloseProgress();
    const RunStep step = static_cast<RunStep>(run.step.load());
    const SfxResult code = FinishRun(*run.state, kErrNotEnoughMemory, step, 0,
                                     [ops](const std::wstring& text) { ops->Show(text); });
    ops->RemoveWorkFolder();
    return code;
}
