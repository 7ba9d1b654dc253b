// The repeated start of the main program: it runs again only while each run ended
// normally asking for another, three runs at most.
#pragma once
#include <cstdint>
#include <functional>

#include "common/result.h"

constexpr int kStartBudget = 3;

struct StartLoopOps {
    // Starts the launch file and waits: 0 with status holding the exit code, or the
    // platform's error code with status 0.
    std::function<Status(uint32_t& status)> spawn;
    // Removes the launch file after every run, before the decision on the next.
    std::function<void()> delete_launch_file;
};

// What the last start gave.
struct StartLoopResult {
    Status result;
    uint32_t status = 0;
};

[[nodiscard]] StartLoopResult RunStartLoop(const StartLoopOps& ops);
