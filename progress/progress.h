// The progress operations the main thread uses. On Windows they drive the progress
// window on its own thread; in the portable build they record what was asked, so
// tests can observe the calls.
#pragma once
#include <cstdint>
#include <vector>

void StartProgressWindow(void* module_instance);
void SetProgressTotal(int32_t total);
void AdvanceProgress(int32_t bytes);
void CloseProgressWindow();
// True while the window exists (AdvanceProgress is only called then).
bool ProgressWindowExists();

// What the portable build recorded (reset by ResetProgressRecord).
struct ProgressRecord {
    bool window = false;           // a window "exists" (tests switch it on)
    int32_t total = -1;            // -1 until a total is set
    int set_total_calls = 0;
    std::vector<int32_t> advances; // one per AdvanceProgress call
    int32_t position = 0;          // sum of the advances since the last total
    int close_calls = 0;
};
#if !defined(_WIN32)
ProgressRecord& GetProgressRecord();
void ResetProgressRecord(bool window_exists);
#endif
