// The start loop of the main program.
#include "launcher/start_loop.h"

StartLoopResult RunStartLoop(const StartLoopOps& ops) {
    StartLoopResult last;
    for (int budget = kStartBudget; budget != 0; --budget) {
        last.result = ops.spawn(last.status);
        ops.delete_launch_file();
        if (!(last.result == kOk && last.status == kSfxRunAgain)) break;
    }
    return last;
}
