// The window thread: the progress window, its animation and bar controls, and the
// timer that watches the close event.
#include "progress/progress_thread_win.h"

#include <commctrl.h>

#include <new>

#include "progress/progress_bar_win.h"
#include "progress/progress_layout_win.h"

namespace {

// Keeps the sizing frame (WS_THICKFRAME) and drops the caption, system menu and the
// minimise and maximise boxes.
constexpr LONG kNoCaptionMask = static_cast<LONG>(0xFF34FFFF);

RECT ChildRect(HWND window, int id, bool* present) {
    RECT r{};
    HWND child = GetDlgItem(window, id);
    *present = child != nullptr;
    if (child) GetWindowRect(child, &r);
    return r;
}

// Called under the hand-over lock with the total known so far.
void SetUpNewBar(CProgressBar& bar, int32_t total) {
    if (total == -1) {
        bar.StartMarquee(kMarqueeIntervalMs);
    } else if (total > 0) {
        // The total arrived before the window: apply it instead of leaving the
        // control's default 0..100 range.
        bar.SetTotal(total);
    }
}

// The window's state, from the window's creation (WM_NCCREATE) on; null for the few
// messages that come before it.
ProgressThreadState* StateOf(HWND window) {
    return reinterpret_cast<ProgressThreadState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void CreateControls(HWND window, ProgressThreadState& state) {
    const int m = kProgressMargin;
    const int g = kProgressGap;

    HWND anim = CreateWindowExW(0, ANIMATE_CLASSW, nullptr, WS_CHILD | ACS_TRANSPARENT | ACS_AUTOPLAY, 0, 0,
                                0, 0, window, reinterpret_cast<HMENU>(kAnimationControlId), state.instance,
                                nullptr);
    // The control takes the size of the clip it opens.
    SendMessageW(anim, ACM_OPENW, 0, static_cast<LPARAM>(kProgressClipResource));

    RECT a{};
    GetWindowRect(anim, &a);
    POINT at{a.left + m, a.top + m};
    ScreenToClient(window, &at);
    SetWindowPos(anim, nullptr, at.x, at.y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);

    const int32_t total = state.shared.Total();
    if (total != 0) {
        GetWindowRect(anim, &a);
        POINT below{a.left, a.bottom};
        ScreenToClient(window, &below);
        if (state.bar_width == 0) state.bar_width = (a.right - a.left) + 2 * (m - g);
        HWND bar_control = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, g, below.y + g, state.bar_width,
                                           kProgressBarHeight, window,
                                           reinterpret_cast<HMENU>(kProgressBarControlId), state.instance,
                                           nullptr);
        // Without a bar object the control is still shown, but nothing drives it.
        CProgressBar* bar = bar_control ? new (std::nothrow) CProgressBar(window) : nullptr;
        ShowWindow(bar_control, SW_SHOW);
        if (bar) state.shared.AttachBar(bar, SetUpNewBar);
    }

    // Repeat without end, from frame 0 to the last.
    SendMessageW(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
    ShowWindow(anim, SW_SHOW);
    SetTimer(window, kCloseEventTimer, kCloseEventPollMs, nullptr);
}

void DestroyControls(HWND window, ProgressThreadState& state) {
    if (HANDLE ev = state.close_event.exchange(nullptr)) CloseHandle(ev);
    if (HWND anim = GetDlgItem(window, kAnimationControlId)) SendMessageW(anim, ACM_OPENW, 0, 0);
    state.shared.DetachBar();
}

// The close event was set: the window goes at once and the thread's loop ends. The
// window object's own close later finds the thread ended and lets go of it.
void CloseOnWindowThread(ProgressThreadState& state) {
    if (HWND window = state.window.exchange(nullptr)) DestroyWindow(window);
    PostQuitMessage(0);
}

LRESULT CALLBACK ProgressWindowProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, msg, wp, lp);
    }
    ProgressThreadState* state = StateOf(window);
    if (!state) return DefWindowProcW(window, msg, wp, lp);
    switch (msg) {
    case WM_CREATE:
        CreateControls(window, *state);
        return 0;
    case WM_NCHITTEST:
        // Dragged from anywhere; the frame never resizes it.
        return HTCAPTION;
    case WM_TIMER:
        if (wp == kCloseEventTimer) {
            HANDLE ev = state->close_event.load();
            if (ev && WaitForSingleObject(ev, kCloseEventWaitMs) == WAIT_OBJECT_0) CloseOnWindowThread(*state);
        }
        return 0;
    case WM_DESTROY:
        DestroyControls(window, *state);
        DefWindowProcW(window, msg, wp, lp);
        return 0;
    default:
        return DefWindowProcW(window, msg, wp, lp);
    }
}

// Fits the window around the animation and the bar.
void SizeToContent(HWND window) {
    bool has_anim = false;
    bool has_bar = false;
    const RECT a = ChildRect(window, kAnimationControlId, &has_anim);
    const RECT b = ChildRect(window, kProgressBarControlId, &has_bar);
    if (!has_anim) return;
    const int aw = a.right - a.left, ah = a.bottom - a.top;
    const int bw = b.right - b.left, bh = b.bottom - b.top;
    const int cxf = GetSystemMetrics(SM_CXFRAME);
    const int cyf = GetSystemMetrics(SM_CYFRAME);
    const int m = kProgressMargin, g = kProgressGap;
    int width = cxf + aw + 2 * m;
    int height = cyf + ah;
    if (has_bar) {
        const int by_anim = cxf + aw + 2 * m + 2;
        const int by_bar = cxf + bw + 2 * g + 2;
        width = by_anim > by_bar ? by_anim : by_bar;
        height = cyf + m + 2 * g + 2 + ah + bh;
    }
    // The style changed just before: let the frame be recomputed with the new size.
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE | SWP_FRAMECHANGED);
}

void CentreByClientArea(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - (client.right - client.left) / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - (client.bottom - client.top) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

}  // namespace

void ProgressThreadState::Acquire() { InterlockedIncrement(&references_); }

void ProgressThreadState::Release() {
    if (InterlockedDecrement(&references_) == 0) delete this;
}

ProgressThreadState::~ProgressThreadState() {
    // A window that was never made leaves the event open: nothing else will close it.
    if (HANDLE ev = close_event.exchange(nullptr)) CloseHandle(ev);
}

void RegisterProgressClasses(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ProgressWindowProc;
    wc.hInstance = instance;
    wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgressIconResource), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgressIconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kProgressWindowClass;
    RegisterClassExW(&wc);  // a second registration fails harmlessly

    WNDCLASSEXW known{};
    known.cbSize = sizeof(known);
    if (!GetClassInfoExW(instance, kProgressBarClass, &known)) {
        WNDCLASSEXW bar{};
        bar.cbSize = sizeof(bar);
        bar.style = CS_OWNDC | CS_DBLCLKS;
        bar.lpfnWndProc = DefWindowProcW;
        bar.hInstance = instance;
        bar.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        bar.lpszClassName = kProgressBarClass;
        RegisterClassExW(&bar);
    }
}

DWORD WINAPI ProgressThreadProc(LPVOID parameter) {
    ProgressThreadState& state = *static_cast<ProgressThreadState*>(parameter);
    MSG msg;
    // Gives this thread its message queue at once, so a quit message posted early is kept.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

    DWORD result = 0;
    HWND window = CreateWindowExW(WS_EX_APPWINDOW, kProgressWindowClass, kProgressWindowTitle,
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, nullptr, nullptr, state.instance, &state);
    if (!window) {
        result = GetLastError();
    } else {
        state.window.store(window);
        SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) & kNoCaptionMask);
        SizeToContent(window);
        CentreByClientArea(window);
        ShowWindow(window, SW_SHOWNORMAL);
        UpdateWindow(window);
    }

    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    // Closed from the main thread, the window is still here: destroy it on its own
    // thread so that its bar, clip and event handle are released (a thread's windows
    // that die with the thread get no WM_DESTROY on Windows).
    if (window && IsWindow(window)) {
        HWND expected = window;
        state.window.compare_exchange_strong(expected, nullptr);
        DestroyWindow(window);
    }
    state.Release();
    return result;
}
