// How a run ends when memory runs out in a place no result code comes back from (a
// string or a container growing): the program has no exceptions to carry the failure
// up, so the allocator calls EndRunOutOfMemory() and ends the process with its code.
// The end is the one a failed step gives: the window closes, the report of the step
// under way shows code 8 (unless silent), the working folder goes, and "/msi" maps
// the code. Allocations that can fail gracefully ask with std::nothrow and return 8
// through the run's usual path; this is for the rest.
#pragma once
#include <cstdint>

#include "launcher/run_state.h"

class RunOps;

// Makes ops and state the run that a failed allocation ends, for the life of this
// object (RunSequence's); the step starts at RunStep::kOpenArchive. state is read when the
// run ends, so options read after arming count.
class OutOfMemoryEnd {
public:
    OutOfMemoryEnd(RunOps& ops, const RunState& state);
    ~OutOfMemoryEnd();
    OutOfMemoryEnd(const OutOfMemoryEnd&) = delete;
    OutOfMemoryEnd& operator=(const OutOfMemoryEnd&) = delete;
};
// Records the step under way.
void SetOutOfMemoryStep(RunStep step);
// The step under way, -1 outside a run.
int OutOfMemoryStep();

// Closes the window, shows the report of the step under way with code 8 (unless
// silent), removes the working folder and returns the exit code. A second call while
// the first is under way (an allocation failing again on the way out), or a call
// outside a run, only returns the code.
[[nodiscard]] uint32_t EndRunOutOfMemory();
