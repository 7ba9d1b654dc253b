// CProgressBar: style and position messages to the bar control.
#include "progress/progress_bar_win.h"

#include <commctrl.h>

#include "progress/progress_layout_win.h"

CProgressBar::CProgressBar(HWND progress_window) : control(GetDlgItem(progress_window, kProgressBarControlId)) {}

CProgressBar::~CProgressBar() = default;

void CProgressBar::StartMarquee(UINT interval_ms) {
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if (style & PBS_MARQUEE) return;
    // The style bit goes on before PBM_SETMARQUEE, since the control animates only while
    // PBS_MARQUEE is set; lParam carries the interval in milliseconds.
    SetWindowLongW(control, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(control, PBM_SETMARQUEE, 1, interval_ms);
}

void CProgressBar::StopMarquee() {
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    if (!(style & PBS_MARQUEE)) return;
    SetWindowLongW(control, GWL_STYLE, style & ~PBS_MARQUEE);
    SendMessageW(control, PBM_SETMARQUEE, 0, 0);
}

void CProgressBar::SetTotal(int32_t total) {
    SendMessageW(control, PBM_SETRANGE32, 0, total);
    // A known total ends any marquee, so the bar fills from 0 to total instead of showing the busy
    // animation.
    StopMarquee();
    position = 0;
    SendMessageW(control, PBM_SETPOS, 0, 0);
}

void CProgressBar::Advance(int32_t bytes) {
    // Stopping here too covers advances that arrive while no total was set and the marquee still
    // runs.
    StopMarquee();
    // Wraps like the control's own 32-bit position instead of overflowing.
    position = static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(bytes));
    // For example, 2147483640 plus 10 wraps to -2147483646, and that value is sent on unchanged.
    SendMessageW(control, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}
