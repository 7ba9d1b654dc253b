// A progress window that shows nothing and records what it was asked: what the
// portable build and the tests of its callers drive instead of the real window.
#pragma once
#include <cstdint>
#include <vector>

#include "progress/progress_window.h"

struct ProgressRecord {
    bool window = false;           // a window "exists" (Start, or the test, switches it on)
    int32_t total = -1;            // -1 until a total is set
    int set_total_calls = 0;
    std::vector<int32_t> advances; // one per Advance while the window exists
    int32_t position = 0;          // sum of the advances since the last total
    int start_calls = 0;
    int close_calls = 0;
};

class ProgressRecorder final : public ProgressWindow {
public:
    // window_exists: a window counts as shown from the start (for callers tested
    // without a Start of their own).
    explicit ProgressRecorder(bool window_exists = false) { record_.window = window_exists; }

    Status Start(void* module_instance) override;
    void SetTotal(int32_t total) override;
    void Advance(int32_t bytes) override;
    Status Close() override;
    bool Exists() const override { return record_.window; }

    const ProgressRecord& record() const { return record_; }

private:
    ProgressRecord record_;
};
