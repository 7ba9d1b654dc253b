// The run's progress session over its progress window.
#include "progress/progress_session.h"

ProgressSession::~ProgressSession() {
    if (started_ && !closed_) Close();
}

// The window only shows that the run is busy: a window that cannot be shown, or a
// window thread that does not leave in time, never changes the run's result, so the
// statuses below are looked at by tests only.
void ProgressSession::Start(void* module_instance) {
    static_cast<void>(window_.Start(module_instance));
    started_ = true;
    closed_ = false;
}

void ProgressSession::Close() {
    static_cast<void>(window_.Close());
    closed_ = true;
}

void ProgressSession::SetTotal(int32_t total) { window_.SetTotal(total); }

void ProgressSession::Advance(int32_t bytes) {
    if (window_.Exists()) window_.Advance(bytes);
}
