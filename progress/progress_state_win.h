// The process-wide record of the progress window, its UI thread and its close event.
#pragma once
#include <windows.h>

#include <atomic>

struct ProgressWindowState {
    // Written by StartProgressWindow before the UI thread starts (CreateThread orders it).
    HINSTANCE instance = nullptr;
    // UI thread only: fixed when the bar is created.
    int bar_width = 0;
    // Read and cleared by either thread.
    std::atomic<HWND> window{nullptr};
    std::atomic<HANDLE> close_event{nullptr};
    std::atomic<DWORD> thread_id{0};
    // Main thread only.
    HANDLE thread = nullptr;
};

ProgressWindowState& ProgressState();

// Registers "AniProgressClass" and, unless the module already has it, "ProgressBarClass".
void RegisterProgressClasses(HINSTANCE instance);
