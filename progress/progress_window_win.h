// The progress window on Windows: one object owning the window's thread and the state
// it shares with that thread. The thread makes, shows and destroys the window; this
// object starts it, feeds the bar from the caller's thread and asks it to leave.
#pragma once
#include <windows.h>

#include "progress/progress_layout_win.h"
#include "progress/progress_window.h"

class ProgressThreadState;
class CProgressShared;

struct ProgressWindowOptions {
    // The event another process sets to close the window. Programs running side by
    // side (tests in one wine prefix) may name their own, so as not to close each
    // other's windows. Must outlive the window object.
    const wchar_t* close_event_name = kProgressCloseEventName;
    // How long Close waits for the thread to leave once asked.
    DWORD quit_wait_ms = kUiThreadQuitWaitMs;
};

class CProgressWindow final : public ProgressWindow {
public:
    // The state shared with the thread is had here, before the run's steps begin, so
    // that showing the window takes nothing from the steps' memory.
    CProgressWindow() : CProgressWindow(ProgressWindowOptions()) {}
    explicit CProgressWindow(const ProgressWindowOptions& options);
    // Closes the window if it is still open.
    ~CProgressWindow() override;

    // Registers the window classes with the module and starts the window thread; one
    // window in the object's life, so a later call changes nothing.
    // Codes: kOk; kErrNotEnoughMemory (no state could be had); the platform's code
    // when the thread cannot start.
    Status Start(void* module_instance) override;
    void SetTotal(int32_t total) override;
    void Advance(int32_t bytes) override;
    // Asks the thread to quit and waits for it, at most quit_wait_ms. A thread that does
    // not leave in time is left to end with the process (its state stays with it) and
    // WAIT_TIMEOUT is returned; otherwise kOk.
    Status Close() override;
    bool Exists() const override;

    // What tests observe: the shown window (null when there is none), the thread's
    // handle and id (null / 0 when no thread is recorded), and the shared state.
    HWND Handle() const;
    HANDLE ThreadHandle() const { return thread_; }
    DWORD ThreadId() const { return thread_id_; }
    ProgressThreadState* State() const { return state_; }

    CProgressWindow(const CProgressWindow&) = delete;
    CProgressWindow& operator=(const CProgressWindow&) = delete;

private:
    ProgressWindowOptions options_;
    ProgressThreadState* state_;  // one of its references is ours; null when none could be had
    HANDLE thread_ = nullptr;
    DWORD thread_id_ = 0;
    bool started_ = false;
};
