// The progress window as the run's session drives it: shown once, told the byte total
// and each file's bytes, closed. Two kinds: the Windows window on a thread of its own
// (progress_window_win.h) and a record of the calls for the portable tests
// (progress_record.h).
#pragma once
#include <cstdint>

#include "common/result.h"

class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;

    // Shows the window. A window already started changes nothing.
    virtual Status Start(void* module_instance) = 0;
    // The bar's range, 0 .. total, and back to 0.
    virtual void SetTotal(int32_t total) = 0;
    // Moves the bar on by bytes; nothing without a bar.
    virtual void Advance(int32_t bytes) = 0;
    // Closes the window and lets its thread go; harmless when never started or
    // closed already. Not kOk when the thread did not leave within its bound.
    virtual Status Close() = 0;
    // True while the window is shown.
    virtual bool Exists() const = 0;
};
