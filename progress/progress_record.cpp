// Portable backend of the progress operations: no window, just a record of the calls.
#include "progress/progress.h"

namespace {
ProgressRecord g_record;
}

ProgressRecord& GetProgressRecord() { return g_record; }

void ResetProgressRecord(bool window_exists) {
    g_record = ProgressRecord{};
    g_record.window = window_exists;
}

void StartProgressWindow(void*) { g_record.window = true; }

void SetProgressTotal(int32_t total) {
    g_record.total = total;
    g_record.set_total_calls++;
    g_record.position = 0;
}

void AdvanceProgress(int32_t bytes) {
    if (!g_record.window) return;
    g_record.advances.push_back(bytes);
    g_record.position += bytes;
}

void CloseProgressWindow() {
    g_record.close_calls++;
    g_record.window = false;
}

bool ProgressWindowExists() { return g_record.window; }
