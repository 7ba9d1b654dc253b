// The start loop: how often the main program runs and what the run ends with.
#include <gtest/gtest.h>

#include <vector>

#include "launcher/start_loop.h"

namespace {

// What one scripted start returns: the launcher's result and the program's exit status.
struct Start {
    SfxResult result;
    uint32_t status;
};

struct LoopCase {
    const char* name;
    std::vector<Start> starts;  // what each start gives, in order
    size_t expected_starts;
    SfxResult expected_result;
    uint32_t expected_status;
};

TEST(LauncherStartLoop, RunsWhileAskedAtMostThreeTimes) {
    // The program is started again while its status is kSfxRunAgain, at most three times. The
    // fourth scripted start is never used, so the third run's kSfxRunAgain status is what the loop
    // ends with. A failed start stops the loop, and its result is returned with status 0.
    const LoopCase cases[] = {
        {"one ordinary run", {{0, 0}}, 1, 0, 0},
        {"any exit code ends it", {{0, 1223}}, 1, 0, 1223},
        {"asked again then done", {{0, kSfxRunAgain}, {0, 0}}, 2, 0, 0},
        {"asked again three times", {{0, kSfxRunAgain}, {0, kSfxRunAgain}, {0, kSfxRunAgain}, {0, 0}}, 3, 0,
         kSfxRunAgain},
        {"second start fails", {{0, kSfxRunAgain}, {2, 0}}, 2, 2, 0},
        {"first start fails", {{2, 0}}, 1, 2, 0},
    };
    for (const LoopCase& c : cases) {
        size_t starts = 0;
        std::vector<size_t> deletes_after;  // starts made when each deletion happened
        StartLoopOps ops;
        ops.spawn = [&](uint32_t& status) {
            // at() throws if the loop starts more often than scripted, failing the case rather
            // than reading past the list.
            const Start s = c.starts.at(starts++);
            status = s.status;
            return s.result;
        };
        ops.delete_launch_file = [&]() { deletes_after.push_back(starts); };
        const StartLoopResult last = RunStartLoop(ops);
        EXPECT_EQ(starts, c.expected_starts) << c.name;
        EXPECT_EQ(last.result, c.expected_result) << c.name;
        EXPECT_EQ(last.status, c.expected_status) << c.name;
        ASSERT_EQ(deletes_after.size(), c.expected_starts) << c.name;
        // The launch file is deleted once after every start, failed ones included: the i-th
        // deletion comes after the i-th start.
        for (size_t i = 0; i < deletes_after.size(); ++i) EXPECT_EQ(deletes_after[i], i + 1) << c.name;
    }
}

}  // namespace
