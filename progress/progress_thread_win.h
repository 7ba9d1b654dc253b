// What the window thread shares with the window object that started it, and the
// thread's entry point. The state is freed by whichever side lets go of it last, so a
// thread that is still running when the object is gone never touches freed memory.
#pragma once
#include <windows.h>

#include <atomic>

#include "progress/progress_shared_win.h"

class ProgressThreadState {
public:
    // One reference, the window object's; the thread takes its own when started.
    ProgressThreadState() = default;

    // Either thread: takes or drops a reference; the last drop frees the state.
    void Acquire();
    void Release();

    // Set before the thread starts (CreateThread orders it).
    HINSTANCE instance = nullptr;
    // Window thread only: fixed when the bar is made.
    int bar_width = 0;
    // Read and cleared by either thread.
    std::atomic<HWND> window{nullptr};
    std::atomic<HANDLE> close_event{nullptr};
    // The total and the bar, handed between the threads.
    CProgressShared shared;

    ProgressThreadState(const ProgressThreadState&) = delete;
    ProgressThreadState& operator=(const ProgressThreadState&) = delete;

private:
    ~ProgressThreadState();
    LONG references_ = 1;
};

// Registers "AniProgressClass" and, unless the module already has it, "ProgressBarClass".
void RegisterProgressClasses(HINSTANCE instance);

// The window thread: makes the window and runs its messages until the quit message,
// then destroys the window and drops its reference to `state` (a ProgressThreadState).
DWORD WINAPI ProgressThreadProc(LPVOID state);
