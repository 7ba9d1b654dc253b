// A progress bar on the terminal for sfxtool's long commands; silent when stderr is
// not a terminal or when asked to be quiet.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace sfxtool {

// "12.3 MB/s" from the bytes done in the time taken; "-- MB/s" until a second has passed.
std::string RateText(uint64_t done, double seconds);
// "42 s left" or "3:05 left" at the rate so far; "-- left" until a second has passed.
std::string TimeLeftText(uint64_t done, uint64_t total, double seconds);

// True when a bar may be drawn: not quiet and stderr is a terminal.
bool ProgressWanted(bool quiet);

// Draws "[#####     ]  45%  12.3/40.0 MB  3.1 MB/s  9 s left  what" on stderr, redrawn
// a few times a second; the packers report as they go, so it moves with the bytes.
// Thread-safe: Advance may be called from worker threads.
class ProgressBar {
public:
    ProgressBar(uint64_t total, bool enabled);
    ~ProgressBar();  // clears the line
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void SetLabel(const std::string& what);
    void Advance(uint64_t amount);
    void Finish();

private:
    void Draw();
    void Tick();

    const uint64_t total_;
    const bool enabled_;
    std::atomic<uint64_t> done_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string label_;
    bool stop_ = false;
    std::chrono::steady_clock::time_point start_;
    std::thread ticker_;
};

}  // namespace sfxtool
