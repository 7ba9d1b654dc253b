// Shared fixture of the progress window tests: a display, the common controls, the
// window's pictures from the media library, and a close event of the test's own.
#pragma once
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "progress/progress_bar_win.h"
#include "progress/progress_thread_win.h"
#include "progress/progress_window_win.h"

namespace progress_test {

// Polls `done` every few milliseconds for at most `limit_ms`.
template <class Pred>
bool WaitUntil(Pred done, DWORD limit_ms) {
    const ULONGLONG start = GetTickCount64();
    while (!done()) {
        if (GetTickCount64() - start > limit_ms) return false;
        Sleep(5);
    }
    return true;
}

// The build tree as wine sees it (drive Z: is the Unix root).
inline std::wstring BuildTreePath(const wchar_t* relative) {
    std::wstring path = L"Z:";
    for (const char* p = SFX_BINARY_DIR; *p; ++p) path += (*p == '/') ? L'\\' : static_cast<wchar_t>(*p);
    return path + L"\\" + relative;
}

class ProgressWindowTest : public ::testing::Test {
protected:
    // Test programs run side by side in one wine prefix: a close event of our own keeps
    // them from closing each other's windows.
    ProgressWindowTest() : event_name_(L"sfxProgressTest-" + std::to_wstring(GetCurrentProcessId())) {}

    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no DISPLAY: the progress window needs an X server (e.g. Xvfb)";

        // InitCommonControls, by its ordinal as the stub imports it.
        HMODULE comctl = LoadLibraryW(L"comctl32.dll");
        ASSERT_NE(comctl, nullptr);
        auto init = reinterpret_cast<void(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(comctl, MAKEINTRESOURCEA(17))));
        ASSERT_NE(init, nullptr);
        init();

        media_ = LoadLibraryW(BuildTreePath(L"resources\\sfx_progress_media.dll").c_str());
        ASSERT_NE(media_, nullptr) << "build the sfx_progress_media target first";

        close_event_ = CreateEventW(nullptr, TRUE, FALSE, event_name_.c_str());
        ASSERT_NE(close_event_, nullptr);
        ResetEvent(close_event_);
    }

    void TearDown() override {
        EXPECT_TRUE(window_.Close().ok());
        if (close_event_) {
            ResetEvent(close_event_);
            CloseHandle(close_event_);
        }
        if (media_) FreeLibrary(media_);
    }

    // A window closed through the test's own event.
    ProgressWindowOptions OwnEvent() const {
        ProgressWindowOptions options;
        options.close_event_name = event_name_.c_str();
        return options;
    }

    // Starts the window and waits until it is shown (sized and centred by then).
    HWND StartShown(CProgressWindow& window) {
        EXPECT_TRUE(window.Start(media_).ok());
        return WaitShown(window);
    }
    HWND StartShown() { return StartShown(window_); }

    // A handle of the window's thread that stays valid after Close gives up its own.
    static HANDLE KeepThreadHandle(const CProgressWindow& window) {
        HANDLE thread = nullptr;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), window.ThreadHandle(), GetCurrentProcess(), &thread, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        return thread;
    }

    static HWND WaitShown(const CProgressWindow& progress) {
        HWND window = nullptr;
        WaitUntil([&] { return (window = progress.Handle()) != nullptr && IsWindowVisible(window); }, 5000);
        return window;
    }

    const std::wstring event_name_;
    HMODULE media_ = nullptr;
    HANDLE close_event_ = nullptr;
    CProgressWindow window_{OwnEvent()};
};

}  // namespace progress_test
#endif
