// The progress window of one run: started once, closed by the run at the moments it
// chooses, and closed on the way out if the run left it open. The window itself (the
// Windows one, or a recording one in tests) is given by the run and outlives the session.
#pragma once
#include <cstdint>

#include "archive/progress_sink.h"
#include "progress/progress_window.h"

class ProgressSession : public ProgressSink {
public:
    explicit ProgressSession(ProgressWindow& window) : window_(window) {}
    ~ProgressSession() override;
    ProgressSession(const ProgressSession&) = delete;
    ProgressSession& operator=(const ProgressSession&) = delete;

    // Shows the window (on its own thread on Windows).
    void Start(void* module_instance);
    // Closes the window; harmless when it was never shown or is closed already, and
    // called again after the window closed itself, so its thread is let go of.
    void Close();

    // The bar: a total, then advances while the window exists.
    void SetTotal(int32_t total) override;
    void Advance(int32_t bytes) override;

private:
    ProgressWindow& window_;
    bool started_ = false;
    bool closed_ = false;
};
