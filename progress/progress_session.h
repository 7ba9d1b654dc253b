// The progress window of one run: started once, closed by the run at the moments it
// chooses, and closed on the way out if the run left it open.
#pragma once
#include <cstdint>

#include "archive/progress_sink.h"

class ProgressSession : public ProgressSink {
public:
    ProgressSession() = default;
    ~ProgressSession() override;
    ProgressSession(const ProgressSession&) = delete;
    ProgressSession& operator=(const ProgressSession&) = delete;

    // Shows the window (on its own thread on Windows).
    void Start(void* module_instance);
    // Closes the window; harmless when it was never shown or is closed already, and
    // called again after the window closed itself, so its thread is waited for.
    void Close();

    // The bar: a total, then advances while the window exists.
    void SetTotal(int32_t total) override;
    void Advance(int32_t bytes) override;

private:
    bool started_ = false;
    bool closed_ = false;
};
