// The run's progress session: the bar only moves while the window exists, and a window
// the run left open is closed once when the session ends.
#include <gtest/gtest.h>

#include "progress/progress_record.h"
#include "progress/progress_session.h"

namespace {

TEST(ProgressSession, ClosesOnceAndMovesTheBarOnlyWithAWindow) {
    struct Row {
        const char* name;
        bool start;         // the run shows the window
        bool close;         // the run closes it itself before the session ends
        int expected_closes;
        size_t expected_advances;
    } rows[] = {
        {"shown, left open: closed by the session", true, false, 1, 2},
        {"shown and closed by the run: not closed again", true, true, 1, 1},
        {"never shown: nothing to close, no bar", false, false, 0, 0},
        {"never shown, closed by the run as it ends", false, true, 1, 0},
    };
    for (const Row& row : rows) {
        ProgressRecorder window;
        {
            ProgressSession session(window);
            if (row.start) session.Start(nullptr);
            session.SetTotal(30);
            session.Advance(10);
            if (row.close) session.Close();
            session.Advance(20);  // after a close the window is gone: no movement
        }
        const ProgressRecord& record = window.record();
        EXPECT_EQ(record.start_calls, row.start ? 1 : 0) << row.name;
        EXPECT_EQ(record.total, 30) << row.name;
        EXPECT_EQ(record.close_calls, row.expected_closes) << row.name;
        EXPECT_EQ(record.advances.size(), row.expected_advances) << row.name;
    }
}

// Each session drives its own window: nothing of one run's bar reaches another's.
TEST(ProgressSession, TwoSessionsKeepTheirOwnWindows) {
    ProgressRecorder first_window, second_window;
    ProgressSession first(first_window), second(second_window);
    first.Start(nullptr);
    second.Start(nullptr);
    first.SetTotal(100);
    second.SetTotal(7);
    first.Advance(40);
    first.Close();
    second.Advance(3);
    second.Advance(4);
    EXPECT_EQ(first_window.record().advances, (std::vector<int32_t>{40}));
    EXPECT_EQ(second_window.record().advances, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(first_window.record().total, 100);
    EXPECT_EQ(second_window.record().total, 7);
    EXPECT_FALSE(first_window.Exists());
    EXPECT_TRUE(second_window.Exists());
}

}  // namespace
