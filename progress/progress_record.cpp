// The recording progress window: no window, just a record of the calls.
#include "progress/progress_record.h"

Status ProgressRecorder::Start(void*) {
    record_.start_calls++;
    record_.window = true;
    return Ok();
}

void ProgressRecorder::SetTotal(int32_t total) {
    record_.total = total;
    record_.set_total_calls++;
    record_.position = 0;
}

void ProgressRecorder::Advance(int32_t bytes) {
    if (!record_.window) return;
    record_.advances.push_back(bytes);
    record_.position += bytes;
}

Status ProgressRecorder::Close() {
    record_.close_calls++;
    record_.window = false;
    return Ok();
}
