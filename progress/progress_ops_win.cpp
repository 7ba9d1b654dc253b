// The progress operations of the main thread: starting the UI thread, feeding the
// bar and closing the window (also reached from the UI thread's own timer).
#include "progress/progress.h"

#include <string>

#include "progress/progress_bar_win.h"
#include "progress/progress_shared_win.h"
#include "progress/progress_state_win.h"
#include "progress/progress_window_win.h"

namespace {
std::wstring g_close_event_name = kProgressCloseEventName;
}

ProgressWindowState& ProgressState() {
    static ProgressWindowState state;
    return state;
}

HWND ProgressWindowHandle() { return ProgressState().window.load(); }
HANDLE ProgressThreadHandle() { return ProgressState().thread; }
DWORD ProgressThreadId() { return ProgressState().thread_id.load(); }

void SetProgressCloseEventName(const wchar_t* name) {
    g_close_event_name = name ? name : kProgressCloseEventName;
}

void StartProgressWindow(void* module_instance) {
    ProgressWindowState& state = ProgressState();
    HINSTANCE instance = static_cast<HINSTANCE>(module_instance);
    RegisterProgressClasses(instance);
    // Started once per run: a second call while the thread runs changes nothing.
    if (state.thread) return;

    state.instance = instance;
    state.bar_width = 0;
    ProgressShared().Reset(-1);
    // Opened with its current state when another process made it first. Created
    // before the thread so that the thread's first tick already sees it.
    if (HANDLE old = state.close_event.exchange(CreateEventW(nullptr, TRUE, FALSE, g_close_event_name.c_str())))
        CloseHandle(old);

    DWORD id = 0;
    state.thread = CreateThread(nullptr, 0, ProgressThreadProc, nullptr, 0, &id);
    if (state.thread) state.thread_id.store(id);
}

void SetProgressTotal(int32_t total) {
    CProgressShared& shared = ProgressShared();
    CBarLease lease(shared, shared.SetTotalAndLease(total));
    if (lease.get()) lease.get()->SetTotal(total);
}

void AdvanceProgress(int32_t bytes) {
    CProgressShared& shared = ProgressShared();
    CBarLease lease(shared, shared.Lease());
    if (lease.get()) lease.get()->Advance(bytes);
}

bool ProgressWindowExists() { return ProgressState().window.load() != nullptr; }

void CloseProgressWindow() {
    ProgressWindowState& state = ProgressState();
    const DWORD ui_id = state.thread_id.load();
    const bool on_ui_thread = ui_id != 0 && GetCurrentThreadId() == ui_id;

    HWND window = state.window.exchange(nullptr);
    if (on_ui_thread) {
        // Timer path: destroy the window here and let the loop end; the main
        // thread's own call later waits for the thread and releases its handle.
        if (window) DestroyWindow(window);
        PostQuitMessage(0);
        return;
    }
    // Only the owning thread can destroy a window: from here the UI thread is told
    // to quit and destroys it on its way out.
    if (!state.thread) return;

    // A thread that has not made its message queue yet refuses posted messages;
    // keep posting until it takes the quit message or ends, within the same limit.
    const ULONGLONG start = GetTickCount64();
    DWORD wait = WAIT_TIMEOUT;
    while (!PostThreadMessageW(ui_id, WM_QUIT, 0, 0)) {
        wait = WaitForSingleObject(state.thread, 10);
        if (wait != WAIT_TIMEOUT || GetTickCount64() - start >= kUiThreadQuitWaitMs) break;
    }
    if (wait == WAIT_TIMEOUT) {
        const ULONGLONG spent = GetTickCount64() - start;
        const DWORD left = spent >= kUiThreadQuitWaitMs ? 0 : static_cast<DWORD>(kUiThreadQuitWaitMs - spent);
        wait = WaitForSingleObject(state.thread, left);
    }
    if (wait != WAIT_OBJECT_0) {
        TerminateThread(state.thread, 0);
        WaitForSingleObject(state.thread, kUiThreadQuitWaitMs);
        ProgressShared().AbandonAfterTermination();
    }
    CloseHandle(state.thread);
    state.thread = nullptr;
    state.thread_id.store(0);
    // A window that was never made leaves the event open: nothing else will close it.
    if (HANDLE ev = state.close_event.exchange(nullptr)) CloseHandle(ev);
}
