// The progress window's Windows-side names, ids, sizes and periods.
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
constexpr DWORD kUiThreadQuitWaitMs = 3000;   // for the window thread to leave once asked
constexpr UINT kMarqueeIntervalMs = 100;
constexpr int kProgressMargin = 6;            // animation offset from the client edges
constexpr int kProgressGap = 6;               // bar's left offset and gap under the animation
constexpr int kProgressBarHeight = 15;
