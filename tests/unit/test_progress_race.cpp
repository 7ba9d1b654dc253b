// The bar's deletion on the UI thread racing the main thread's updates: the window is
// closed through the event while the main thread keeps advancing the bar.
#ifdef _WIN32
#include <cstdio>

#include "progress/progress_shared_win.h"
#include "test_progress_support.h"

namespace {
using progress_test::ProgressWindowTest;
using progress_test::WaitUntil;

TEST_F(ProgressWindowTest, EventCloseWhileTheMainThreadAdvances) {
    constexpr int kRounds = 8;
    const int handoffs_before = ProgressShared().HandoffCount();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(StartShown(), nullptr);
        HANDLE thread = ProgressThreadHandle();
        ASSERT_NE(thread, nullptr);

        // Odd rounds also keep resetting the total, the other message path.
        SetProgressTotal(1 << 30);
        SetEvent(close_event_);
        long calls = 0;
        const bool ended = WaitUntil(
            [&] {
                for (int i = 0; i < 20; ++i, ++calls) {
                    if (round % 2 && i == 10) SetProgressTotal(1 << 30);
                    AdvanceProgress(1);
                }
                return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
            },
            5000);
        ASSERT_TRUE(ended) << "the UI thread did not end while the main thread advanced";
        for (int i = 0; i < 100; ++i) AdvanceProgress(1);  // after the bar is gone
        EXPECT_GT(calls, 0);
        EXPECT_EQ(CProgressBar::LiveCount(), 0) << "the bar must be freed exactly once";
        CloseProgressWindow();
        ResetEvent(close_event_);
    }
    // How often the window let go of the bar while the main thread had it on loan
    // (timing-dependent; the other rounds freed it on the UI thread).
    std::printf("[ progress ] %d of %d rounds handed the bar to the main thread to free\n",
                ProgressShared().HandoffCount() - handoffs_before, kRounds);
}

}  // namespace
#endif
