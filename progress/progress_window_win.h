// The progress window's Windows-side names and what tests may observe of it.
#pragma once
#include <windows.h>

constexpr wchar_t kProgressWindowClass[] = L"AniProgressClass";
constexpr wchar_t kProgressBarClass[] = L"ProgressBarClass";
constexpr wchar_t kProgressWindowTitle[] = L"Setup";
// Another process sets this manual-reset event to make the window close.
constexpr wchar_t kProgressCloseEventName[] = L"vlmSetupIsForeground";
constexpr int kAnimationControlId = 1000;
constexpr int kProgressBarControlId = 1001;
constexpr WORD kProgressClipResource = 129;   // "AVI" resource
constexpr WORD kProgressIconResource = 1;     // icon group
constexpr UINT_PTR kCloseEventTimer = 1;
constexpr UINT kCloseEventPollMs = 100;       // timer period
constexpr DWORD kCloseEventWaitMs = 10;       // wait per tick
constexpr DWORD kUiThreadQuitWaitMs = 3000;   // before the UI thread is forcibly ended
constexpr UINT kMarqueeIntervalMs = 100;
constexpr int kProgressMargin = 6;            // animation offset from the client edges
constexpr int kProgressGap = 6;               // bar's left offset and gap under the animation
constexpr int kProgressBarHeight = 15;

// The UI thread's entry point (started by StartProgressWindow).
DWORD WINAPI ProgressThreadProc(LPVOID);

// The recorded window (null when there is none), UI thread handle and id (null / 0
// when no UI thread is recorded).
HWND ProgressWindowHandle();
HANDLE ProgressThreadHandle();
DWORD ProgressThreadId();

// Tests running side by side in one wine prefix would close each other's windows
// through the shared event: they may name their own. nullptr restores the real name.
// Takes effect at the next StartProgressWindow.
void SetProgressCloseEventName(const wchar_t* name);
