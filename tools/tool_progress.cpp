// A progress bar on the terminal for sfxtool's long commands.
#include "tool_progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace sfxtool {
namespace {
constexpr int kBarWidth = 24;
constexpr auto kRedrawPeriod = std::chrono::milliseconds(200);
// A rate needs a moment of work behind it before it means anything.
constexpr double kSettleSeconds = 1.0;
}  // namespace

// MB here is 10^6 bytes: 5,000,000 bytes in 2 s gives "2.5 MB/s"; the settle check also keeps
// seconds and done from being zero in the division.
std::string RateText(uint64_t done, double seconds) {
    char text[32];
    if (seconds < kSettleSeconds || done == 0) return "-- MB/s";
    std::snprintf(text, sizeof text, "%.1f MB/s", done / 1e6 / seconds);
    return text;
}

// Extrapolates the rate so far: 10 MB of 40 MB done in 5 s leaves 30 × 5 / 10 = 15 s, "15 s left";
// from 100 s on it is minutes:seconds, 185 s giving "3:05 left".
std::string TimeLeftText(uint64_t done, uint64_t total, double seconds) {
    char text[32];
    // Tested before the settle check, so a total of zero shows "0 s left" at once.
    if (done >= total) return "0 s left";
    if (seconds < kSettleSeconds || done == 0) return "-- left";
    const double left = (total - done) * seconds / done;
    if (left < 100)
        std::snprintf(text, sizeof text, "%.0f s left", left);
    else
        std::snprintf(text, sizeof text, "%.0f:%02.0f left", std::floor(left / 60), std::fmod(left, 60));
    return text;
}

bool ProgressWanted(bool quiet) { return !quiet && ::isatty(STDERR_FILENO) == 1; }

ProgressBar::ProgressBar(uint64_t total, bool enabled)
    : total_(total), enabled_(enabled), start_(std::chrono::steady_clock::now()) {
    // The ticker thread runs only when enabled; a disabled bar just counts and never writes.
    if (enabled_) ticker_ = std::thread([this] { Tick(); });
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::SetLabel(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = what;
}

// A lock-free atomic add, so worker threads never wait on the label's mutex.
void ProgressBar::Advance(uint64_t amount) { done_ += amount; }

// Setting stop_ under the mutex makes a second call, such as the destructor's after an explicit
// Finish, return at once.
void ProgressBar::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        stop_ = true;
    }
    wake_.notify_all();
    // Joined before the last Draw so the ticker and this thread never write to stderr together.
    if (ticker_.joinable()) ticker_.join();
    if (enabled_) {
        // Drawn once more before it goes: a run shorter than the ticker's first turn
        // (which may even come before the label is set) still shows its bar.
        Draw();
        // Carriage return plus erase-to-end-of-line leaves the line empty once the bar is gone.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

void ProgressBar::Tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Draw takes mutex_ itself to copy the label, so the lock is dropped around it; wait_for
        // wakes early when Finish notifies.
        lock.unlock();
        Draw();
        lock.lock();
        wake_.wait_for(lock, kRedrawPeriod, [this] { return stop_; });
    }
}

void ProgressBar::Draw() {
    const uint64_t done = done_.load();
    // done is clamped to total so the bar never passes 100%; a total of zero draws a full bar.
    const double fraction = total_ == 0 ? 1.0 : static_cast<double>(done > total_ ? total_ : done) / total_;
    // Truncates: a fraction of 0.45 fills 10 of the 24 cells.
    const int filled = static_cast<int>(fraction * kBarWidth);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : ' ';
    bar[kBarWidth] = '\0';
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string label;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label = label_;
    }
    std::fprintf(stderr, "\r\033[K[%s] %3d%%  %.1f/%.1f MB  %s  %s  %s", bar, static_cast<int>(fraction * 100),
                 done / 1e6, total_ / 1e6, RateText(done, seconds).c_str(), TimeLeftText(done, total_, seconds).c_str(),
                 label.c_str());
    std::fflush(stderr);
}

}  // namespace sfxtool
