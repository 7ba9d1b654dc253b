// The start loop of the main program.
#include "launcher/start_loop.h"

SfxResult RunStartLoop(SfxResult result, bool stop, uint32_t& status, const StartLoopOps& ops) {
    int budget = kStartBudget;
    do {
        --budget;
        if (stop) break;
        result = ops.spawn(status);
        ops.delete_launch_file();
        if (!(result == kOk && status == kSfxRunAgain)) stop = true;
    } while (budget != 0);
    return result;
}
