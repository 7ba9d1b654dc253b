// The bar's deletion on the UI thread racing the main thread's updates: the window is
// closed through the event while the main thread keeps advancing the bar.
#ifdef _WIN32
#include <cstdio>
#include <vector>

#include "progress/progress_shared_win.h"
#include "test_progress_support.h"

namespace {
using progress_test::ProgressWindowTest;
using progress_test::WaitUntil;

// The hand-over itself, step by step in one thread: whichever side lets go last
// frees the bar, and only then.
TEST(ProgressHandOver, ExactlyOneSideFreesTheBar) {
    enum Step { kLease, kDetach, kReturn, kLeaseAgain };
    const struct {
        const char* name;
        std::vector<Step> steps;
        int live_after_detach;  // bars alive right after the window let go
        int handoffs;           // frees done by the borrower
    } cases[] = {
        {"window closes while the bar is idle", {kDetach, kLeaseAgain}, 0, 0},
        {"window closes during an update", {kLease, kDetach, kReturn, kLeaseAgain}, 1, 1},
        {"update finished before the close", {kLease, kReturn, kDetach, kLeaseAgain}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CProgressShared shared;
        shared.AttachBar(new CProgressBar(nullptr), [](CProgressBar&, int32_t) {});
        CProgressBar* lent = nullptr;
        for (Step step : c.steps) {
            switch (step) {
            case kLease:
                lent = shared.Lease();
                ASSERT_NE(lent, nullptr);
                break;
            case kDetach:
                shared.DetachBar();
                EXPECT_EQ(shared.LiveBars(), c.live_after_detach);
                break;
            case kReturn:
                shared.Return(lent);
                break;
            case kLeaseAgain:
                EXPECT_EQ(shared.Lease(), nullptr) << "a closed window lends no bar";
                break;
            }
        }
        EXPECT_EQ(shared.LiveBars(), 0);
        EXPECT_EQ(shared.HandoffCount(), c.handoffs);
    }
}

// A total set before the bar exists reaches the bar's set-up; one set after reaches
// the bar through a lease. Either way it is applied.
TEST(ProgressHandOver, TotalIsAppliedOnWhicheverSideComesSecond) {
    static int32_t seen_by_setup;
    CProgressShared shared;
    EXPECT_EQ(shared.Total(), -1) << "not known yet";
    EXPECT_EQ(shared.SetTotalAndLease(500), nullptr);
    seen_by_setup = 0;
    shared.AttachBar(new CProgressBar(nullptr), [](CProgressBar&, int32_t total) { seen_by_setup = total; });
    EXPECT_EQ(seen_by_setup, 500);
    EXPECT_EQ(shared.Total(), 500);

    CProgressBar* lent = shared.SetTotalAndLease(700);
    ASSERT_NE(lent, nullptr);
    shared.Return(lent);
    EXPECT_EQ(shared.Total(), 700);
    shared.DetachBar();
}

TEST_F(ProgressWindowTest, EventCloseWhileTheMainThreadAdvances) {
    constexpr int kRounds = 8;
    int handoffs = 0;
    // Advances that found the bar still up once the close had been asked for: without
    // them the rounds only ever advanced a bar that was already gone, and the race was
    // never run.
    long reached_live_bar = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CProgressWindow progress(OwnEvent());
        ASSERT_NE(StartShown(progress), nullptr);
        HANDLE thread = progress.ThreadHandle();
        ASSERT_NE(thread, nullptr);
        CProgressShared& shared = progress.State()->shared;

        // Odd rounds also keep resetting the total, the other message path.
        progress.SetTotal(1 << 30);
        SetEvent(close_event_);
        const bool ended = WaitUntil(
            [&] {
                for (int i = 0; i < 20; ++i) {
                    if (round % 2 && i == 10) progress.SetTotal(1 << 30);
                    {
                        // A lease of our own, returned before Advance takes its own:
                        // whether the bar was still up; its return races the close too.
                        CBarLease probe(shared, shared.Lease());
                        if (probe.get()) ++reached_live_bar;
                    }
                    progress.Advance(1);
                }
                return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
            },
            5000);
        ASSERT_TRUE(ended) << "the UI thread did not end while the main thread advanced";
        for (int i = 0; i < 100; ++i) progress.Advance(1);  // after the bar is gone
        {
            CBarLease after(shared, shared.Lease());
            EXPECT_EQ(after.get(), nullptr) << "the shared state still lends a bar after the window ended";
        }
        EXPECT_EQ(shared.LiveBars(), 0) << "the bar must be freed exactly once";
        handoffs += shared.HandoffCount();
        EXPECT_TRUE(progress.Close().ok());
        ResetEvent(close_event_);
    }
    EXPECT_GT(reached_live_bar, 0) << "no advance met the bar after the close was asked for: the race never ran";
    // How often the window let go of the bar while the main thread had it on loan
    // (timing-dependent; the other rounds freed it on the UI thread).
    std::printf("[ progress ] %d of %d rounds handed the bar to the main thread to free; %ld leases met the bar "
                "after the close was asked for\n",
                handoffs, kRounds, reached_live_bar);
}

}  // namespace
#endif
