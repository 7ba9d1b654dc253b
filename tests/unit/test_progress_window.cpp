// The progress window on the real platform (under wine with a display): layout,
// the bar's total and position, and the ways it closes.
#ifdef _WIN32
#include <commctrl.h>

#include <atomic>

#include "test_progress_support.h"

namespace {
using progress_test::ProgressWindowTest;
using progress_test::WaitUntil;

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

RECT ClientRectOf(HWND child, HWND parent) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Windows of the progress class that belong to this process (tests in other
// processes may show theirs at the same time).
BOOL CALLBACK CountOwnProgressWindow(HWND w, LPARAM found) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId() && ClassOf(w) == kProgressWindowClass) ++*reinterpret_cast<int*>(found);
    return TRUE;
}

int OwnProgressWindows() {
    int found = 0;
    EnumWindows(CountOwnProgressWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(ProgressWindowTest, LayoutCaptionAndCentring) {
    HWND window = StartShown();
    ASSERT_NE(window, nullptr);

    EXPECT_EQ(ClassOf(window), kProgressWindowClass);
    wchar_t title[32] = {};
    GetWindowTextW(window, title, 32);
    EXPECT_STREQ(title, L"Setup");
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0) << std::hex << style;
    EXPECT_NE(style & WS_THICKFRAME, 0);
    EXPECT_NE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);

    const struct {
        int id;
        const wchar_t* cls;
        LONG style;  // besides WS_VISIBLE and the bar's marquee
        RECT at;     // client coordinates
    } controls[] = {
        {kAnimationControlId, L"SysAnimate32", WS_CHILD | ACS_TRANSPARENT | ACS_AUTOPLAY, {6, 6, 266, 46}},
        {kProgressBarControlId, L"msctls_progress32", WS_CHILD, {6, 52, 266, 67}},
    };
    for (const auto& c : controls) {
        HWND child = GetDlgItem(window, c.id);
        ASSERT_NE(child, nullptr) << c.id;
        EXPECT_EQ(ClassOf(child), c.cls);
        EXPECT_TRUE(IsWindowVisible(child)) << c.id;
        EXPECT_EQ(GetWindowLongW(child, GWL_STYLE) & ~(WS_VISIBLE | PBS_MARQUEE), c.style) << c.id;
        const RECT r = ClientRectOf(child, window);
        EXPECT_EQ(r.left, c.at.left) << c.id;
        EXPECT_EQ(r.top, c.at.top) << c.id;
        EXPECT_EQ(r.right, c.at.right) << c.id;
        EXPECT_EQ(r.bottom, c.at.bottom) << c.id;
    }

    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    EXPECT_EQ(outer.right - outer.left, GetSystemMetrics(SM_CXFRAME) + 274);
    EXPECT_EQ(outer.bottom - outer.top, GetSystemMetrics(SM_CYFRAME) + 75);
    // Centred by the client area's size, placed by the window's corner.
    EXPECT_EQ(outer.left, GetSystemMetrics(SM_CXSCREEN) / 2 - client.right / 2);
    EXPECT_EQ(outer.top, GetSystemMetrics(SM_CYSCREEN) / 2 - client.bottom / 2);

    // Dragged from anywhere, the frame included: no point resizes it.
    const POINT points[] = {{outer.left + 1, outer.top + 1},
                            {(outer.left + outer.right) / 2, (outer.top + outer.bottom) / 2},
                            {outer.right - 1, outer.bottom - 1}};
    for (const POINT& p : points)
        EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), HTCAPTION) << p.x << "," << p.y;
}

TEST_F(ProgressWindowTest, WindowClasses) {
    HWND window = StartShown();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetClassLongW(window, GCL_STYLE), static_cast<DWORD>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_NE(GetClassLongPtrW(window, GCLP_HICON), 0) << "icon 1 of the module";
    EXPECT_NE(GetClassLongPtrW(window, GCLP_HICONSM), 0) << "icon 1 of the module, small";
    EXPECT_EQ(GetClassLongPtrW(window, GCLP_HCURSOR), 0);
    EXPECT_EQ(GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);

    // Registered for the module, though no window of it is made.
    WNDCLASSEXW bar{};
    bar.cbSize = sizeof(bar);
    ASSERT_TRUE(GetClassInfoExW(media_, kProgressBarClass, &bar));
    EXPECT_EQ(bar.style, static_cast<UINT>(CS_OWNDC | CS_DBLCLKS));
    EXPECT_EQ(bar.hCursor, LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
}

// Counts the bar's marquee switch-offs, seen on the UI thread.
std::atomic<int> g_marquee_offs{0};
WNDPROC g_bar_proc = nullptr;
LRESULT CALLBACK CountingBarProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == PBM_SETMARQUEE && wp == 0) ++g_marquee_offs;
    return CallWindowProcW(g_bar_proc, w, msg, wp, lp);
}

TEST_F(ProgressWindowTest, TotalAndAdvancesMoveTheBar) {
    const struct {
        const char* name;
        bool early;  // the total follows Start at once, racing the window's creation
        int32_t total;
        int32_t advances[2];
        int32_t position;
        int marquee_offs;  // seen after the window is shown
    } cases[] = {
        {"marquee until a total arrives", false, -1, {0, 0}, 0, 0},
        {"total then two advances", false, 1000, {400, 400}, 800, 1},
        {"advances without a total", false, -1, {30, 0}, 30, 1},
        {"total while the window is made", true, 500, {0, 0}, 0, 0},
        {"total while the window is made, then an advance", true, 500, {250, 0}, 250, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CProgressWindow progress(OwnEvent());
        ASSERT_TRUE(progress.Start(media_).ok());
        if (c.early) progress.SetTotal(c.total);
        HWND window = WaitShown(progress);
        ASSERT_NE(window, nullptr);
        HWND bar = GetDlgItem(window, kProgressBarControlId);
        ASSERT_NE(bar, nullptr);

        g_marquee_offs = 0;
        g_bar_proc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingBarProc)));
        if (!c.early && c.total != -1) progress.SetTotal(c.total);
        for (int32_t bytes : c.advances)
            if (bytes) progress.Advance(bytes);

        const bool counting = c.total != -1 || c.advances[0] != 0;
        EXPECT_EQ((GetWindowLongW(bar, GWL_STYLE) & PBS_MARQUEE) != 0, !counting);
        EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), c.position);
        // Without a total the control keeps its default range 0..100.
        EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), c.total == -1 ? 100 : c.total);
        EXPECT_EQ(g_marquee_offs.load(), c.marquee_offs);
        SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_bar_proc));
        EXPECT_TRUE(progress.Close().ok());
    }
}

TEST_F(ProgressWindowTest, CloseFromTheMainThreadReleasesEverything) {
    HWND window = StartShown();
    ASSERT_NE(window, nullptr);
    HANDLE thread = KeepThreadHandle(window_);
    ASSERT_NE(thread, nullptr);
    ProgressThreadState* const state = window_.State();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->shared.LiveBars(), 1);

    EXPECT_TRUE(window_.Close().ok());
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "the UI thread must have ended";
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u) << "ended by its quit message, not forcibly";
    CloseHandle(thread);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(window_.Exists());
    EXPECT_EQ(window_.ThreadHandle(), nullptr);
    EXPECT_EQ(state->shared.LiveBars(), 0);
    EXPECT_EQ(state->close_event.load(), nullptr) << "the event handle goes with the window";
    EXPECT_EQ(OwnProgressWindows(), 0);

    // A second close, updates after the close and a second start find nothing to do:
    // a window object shows one window in its life.
    EXPECT_TRUE(window_.Close().ok());
    window_.SetTotal(10);
    window_.Advance(5);
    EXPECT_TRUE(window_.Start(media_).ok());
    EXPECT_EQ(window_.ThreadHandle(), nullptr);
    EXPECT_EQ(state->shared.LiveBars(), 0);
    EXPECT_EQ(OwnProgressWindows(), 0);
}

TEST_F(ProgressWindowTest, ClosedByTheNamedEvent) {
    const struct {
        const char* name;
        bool real_name;         // the fixed name other programs use
        bool set_before_start;  // closes at the first tick after it appears
    } cases[] = {
        {"own name, set while shown", false, false},
        {"own name, already set at start", false, true},
        {"vlmSetupIsForeground, set while shown", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE ev = close_event_;
        if (c.real_name) {
            ev = CreateEventW(nullptr, TRUE, FALSE, L"vlmSetupIsForeground");
            ASSERT_NE(ev, nullptr);
            ResetEvent(ev);
        }
        CProgressWindow progress(c.real_name ? ProgressWindowOptions() : OwnEvent());
        if (c.set_before_start) SetEvent(ev);
        HWND window = StartShown(progress);
        if (!c.set_before_start) ASSERT_NE(window, nullptr);
        HANDLE thread = progress.ThreadHandle();
        ASSERT_NE(thread, nullptr);
        ProgressThreadState* const state = progress.State();
        ASSERT_NE(state, nullptr);

        const ULONGLONG set_at = GetTickCount64();
        SetEvent(ev);
        // One tick is 100 ms: the window goes away at the next one (allowing for a
        // busy machine, far below the 3000 ms of a close through the main thread).
        if (window) {
            EXPECT_TRUE(WaitUntil([&] { return !IsWindowVisible(window); }, 1000)) << "still shown after 1 s";
            std::printf("[ progress ] %s: hidden %llu ms after the event\n", c.name, GetTickCount64() - set_at);
        }
        // Then the thread ends by itself, without the main thread's quit message. (An
        // X server without a window manager holds a managed window's unmapping for up
        // to 2 s; wine's "Managed=N" setting avoids that.)
        EXPECT_EQ(WaitForSingleObject(thread, 2900), WAIT_OBJECT_0) << "the UI thread did not end on its own";
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, 0u);
        if (window) EXPECT_FALSE(IsWindow(window));
        EXPECT_FALSE(progress.Exists());
        EXPECT_EQ(state->shared.LiveBars(), 0);
        // The handle stays recorded until the main thread's own close releases it.
        EXPECT_EQ(progress.ThreadHandle(), thread);
        EXPECT_TRUE(progress.Close().ok());
        EXPECT_EQ(progress.ThreadHandle(), nullptr);

        ResetEvent(ev);
        if (c.real_name) CloseHandle(ev);
    }
}

// Two windows in one process: each has its own thread, window, bar and close.
TEST_F(ProgressWindowTest, TwoWindowsInOneProcessKeepApart) {
    CProgressWindow first(OwnEvent()), second(OwnEvent());
    HWND a = StartShown(first);
    HWND b = StartShown(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(first.ThreadId(), second.ThreadId());
    EXPECT_NE(first.State(), second.State());
    EXPECT_EQ(OwnProgressWindows(), 2);

    first.SetTotal(1000);
    first.Advance(400);
    second.SetTotal(500);
    second.Advance(100);
    second.Advance(100);
    HWND bar_a = GetDlgItem(a, kProgressBarControlId);
    HWND bar_b = GetDlgItem(b, kProgressBarControlId);
    EXPECT_EQ(SendMessageW(bar_a, PBM_GETPOS, 0, 0), 400);
    EXPECT_EQ(SendMessageW(bar_a, PBM_GETRANGE, FALSE, 0), 1000);
    EXPECT_EQ(SendMessageW(bar_b, PBM_GETPOS, 0, 0), 200);
    EXPECT_EQ(SendMessageW(bar_b, PBM_GETRANGE, FALSE, 0), 500);

    // Closing one leaves the other shown and driven.
    EXPECT_TRUE(first.Close().ok());
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(first.Exists());
    EXPECT_TRUE(second.Exists());
    EXPECT_TRUE(IsWindowVisible(b));
    second.Advance(50);
    EXPECT_EQ(SendMessageW(bar_b, PBM_GETPOS, 0, 0), 250);
    EXPECT_EQ(OwnProgressWindows(), 1);
    EXPECT_TRUE(second.Close().ok());
    EXPECT_EQ(OwnProgressWindows(), 0);
}

// A window thread kept busy by a message of its own (the release event ends the
// message; the wait is bounded so that a broken test cannot hang).
struct BusyThread {
    static constexpr UINT kMessage = WM_APP + 7;
    HANDLE release = nullptr;
    WNDPROC window_proc = nullptr;
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
};
BusyThread* g_busy = nullptr;
LRESULT CALLBACK BusyWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == BusyThread::kMessage) {
        g_busy->entered = true;
        WaitForSingleObject(g_busy->release, 20000);
        g_busy->finished = true;
        return 0;
    }
    return CallWindowProcW(g_busy->window_proc, w, msg, wp, lp);
}

// Asked to leave while busy, the thread is waited for up to the bound and then left to
// end on its own: Close returns, the thread still runs, and once free it takes its quit
// message, destroys its window, frees its bar and ends normally.
TEST_F(ProgressWindowTest, ThreadThatDoesNotLeaveInTimeIsLeftToEndOnItsOwn) {
    constexpr DWORD kBound = 300;
    ProgressWindowOptions options = OwnEvent();
    options.quit_wait_ms = kBound;
    CProgressWindow progress(options);
    HWND window = StartShown(progress);
    ASSERT_NE(window, nullptr);
    HANDLE thread = KeepThreadHandle(progress);
    ASSERT_NE(thread, nullptr);
    ProgressThreadState* const state = progress.State();
    ASSERT_NE(state, nullptr);

    BusyThread busy;
    busy.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(busy.release, nullptr);
    g_busy = &busy;
    busy.window_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BusyWindowProc)));
    ASSERT_NE(busy.window_proc, nullptr);
    ASSERT_TRUE(PostMessageW(window, BusyThread::kMessage, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return busy.entered.load(); }, 5000));

    const ULONGLONG asked = GetTickCount64();
    const Status closed = progress.Close();
    const ULONGLONG waited = GetTickCount64() - asked;
    EXPECT_EQ(closed.code(), static_cast<SfxResult>(WAIT_TIMEOUT));
    // The tick count moves in steps of up to about 16 ms.
    EXPECT_GE(waited + 20, kBound) << "gave up before the bound";
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the thread must be left running, not ended from outside";
    EXPECT_FALSE(progress.Exists());
    EXPECT_EQ(progress.ThreadHandle(), nullptr);
    // Given up on, the window is no longer driven: these return without waiting for
    // the busy thread.
    progress.SetTotal(10);
    progress.Advance(5);
    EXPECT_FALSE(busy.finished.load());
    EXPECT_TRUE(IsWindow(window)) << "the busy thread still owns its window";

    SetEvent(busy.release);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0) << "the thread did not leave once free";
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(busy.finished.load()) << "the busy message was cut short: the thread was ended from outside";
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(state->shared.LiveBars(), 0) << "the thread frees its bar on its way out";
    EXPECT_EQ(OwnProgressWindows(), 0);
    EXPECT_TRUE(progress.Close().ok()) << "a second close finds nothing";

    CloseHandle(thread);
    CloseHandle(busy.release);
    g_busy = nullptr;
}

TEST_F(ProgressWindowTest, NothingExistsWithoutStart) {
    // What a silent run does: the operations without Start.
    window_.SetTotal(1000);
    window_.Advance(400);
    EXPECT_FALSE(window_.Exists());
    EXPECT_EQ(window_.Handle(), nullptr);
    EXPECT_EQ(window_.ThreadHandle(), nullptr);
    EXPECT_EQ(window_.ThreadId(), 0u);
    EXPECT_EQ(OwnProgressWindows(), 0);
    EXPECT_TRUE(window_.Close().ok());
    EXPECT_TRUE(window_.Close().ok());
    EXPECT_EQ(window_.ThreadHandle(), nullptr);
}

}  // namespace
#endif
