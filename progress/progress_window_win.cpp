// The progress window object: starting its thread, feeding the bar from the caller's
// thread, and asking the thread to leave.
#include "progress/progress_window_win.h"

#include <new>

#include "progress/progress_bar_win.h"
#include "progress/progress_thread_win.h"

CProgressWindow::CProgressWindow(const ProgressWindowOptions& options)
    : options_(options), state_(new (std::nothrow) ProgressThreadState()) {}

CProgressWindow::~CProgressWindow() {
    static_cast<void>(Close());
    if (state_) state_->Release();
}

Status CProgressWindow::Start(void* module_instance) {
    HINSTANCE instance = static_cast<HINSTANCE>(module_instance);
    RegisterProgressClasses(instance);
    if (started_) return Ok();
    started_ = true;
    if (!state_) return Status(kErrNotEnoughMemory);

    state_->instance = instance;
    // Opened with its current state when another process made it first. Made before
    // the thread so that the thread's first tick already sees it.
    state_->close_event.store(CreateEventW(nullptr, TRUE, FALSE, options_.close_event_name));

    state_->Acquire();  // the thread's reference
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ProgressThreadProc, state_, 0, &id);
    if (!thread) {
        const Status failed(GetLastError());
        state_->Release();
        return failed;
    }
    thread_ = thread;
    thread_id_ = id;
    return Ok();
}

// Only while the thread is recorded: a thread given up on by Close may still hold its
// bar, and a message to it would wait for as long as it is busy.
void CProgressWindow::SetTotal(int32_t total) {
    if (!thread_) return;
    CBarLease lease(state_->shared, state_->shared.SetTotalAndLease(total));
    if (lease.get()) lease.get()->SetTotal(total);
}

void CProgressWindow::Advance(int32_t bytes) {
    if (!thread_) return;
    CBarLease lease(state_->shared, state_->shared.Lease());
    if (lease.get()) lease.get()->Advance(bytes);
}

HWND CProgressWindow::Handle() const { return thread_ ? state_->window.load() : nullptr; }

bool CProgressWindow::Exists() const { return Handle() != nullptr; }

Status CProgressWindow::Close() {
    if (!thread_) return Ok();
    // Only the owning thread can destroy a window: the thread is told to quit and
    // destroys it on its way out. A thread that has not made its message queue yet
    // refuses posted messages; keep posting until it takes the quit message or ends,
    // within the same bound.
    const DWORD bound = options_.quit_wait_ms;
    const ULONGLONG start = GetTickCount64();
    DWORD wait = WAIT_TIMEOUT;
    while (!PostThreadMessageW(thread_id_, WM_QUIT, 0, 0)) {
        wait = WaitForSingleObject(thread_, 10);
        if (wait != WAIT_TIMEOUT || GetTickCount64() - start >= bound) break;
    }
    if (wait == WAIT_TIMEOUT) {
        const ULONGLONG spent = GetTickCount64() - start;
        wait = WaitForSingleObject(thread_, spent >= bound ? 0 : static_cast<DWORD>(bound - spent));
    }
    // A thread that did not leave in time is not ended from outside: that could leave
    // its lock taken or the heap half-changed under the caller. It keeps its own
    // reference to the state, frees it if it is the last to leave (its quit message is
    // queued), and otherwise ends with the process; the caller goes on without its window.
    const Status status = wait == WAIT_OBJECT_0 ? Ok() : Status(WAIT_TIMEOUT);
    CloseHandle(thread_);
    thread_ = nullptr;
    thread_id_ = 0;
    return status;
}
