// CProgressBar: the progress window's bar control (child 1001), driven through its messages.
#pragma once
#include <windows.h>
#include <cstdint>

class CProgressBar {
public:
    // control := child 1001 of the progress window; position starts at 0.
    explicit CProgressBar(HWND progress_window);
    virtual ~CProgressBar();

    // Both are no-ops when the style already says what is asked, so the marquee is
    // switched on and off exactly once however often they are called.
    void StartMarquee(UINT interval_ms);
    void StopMarquee();

    // Range 0 .. total, position back to 0.
    void SetTotal(int32_t total);
    // position += bytes, shown on the bar.
    void Advance(int32_t bytes);

    HWND control;
    int32_t position = 0;

    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;
};
