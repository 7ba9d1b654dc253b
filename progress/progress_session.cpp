// The run's progress session over the progress operations.
#include "progress/progress_session.h"

#include "progress/progress.h"

ProgressSession::~ProgressSession() {
    if (started_ && !closed_) Close();
}

void ProgressSession::Start(void* module_instance) {
    StartProgressWindow(module_instance);
    started_ = true;
    closed_ = false;
}

void ProgressSession::Close() {
    CloseProgressWindow();
    closed_ = true;
}

void ProgressSession::SetTotal(int32_t total) { SetProgressTotal(total); }

void ProgressSession::Advance(int32_t bytes) {
    if (ProgressWindowExists()) AdvanceProgress(bytes);
}
