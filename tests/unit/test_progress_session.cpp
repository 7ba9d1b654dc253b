// The run's progress session: the bar only moves while the window exists, and a window
// the run left open is closed once when the session ends.
#include <gtest/gtest.h>

#include "progress/progress.h"
#include "progress/progress_session.h"

#if !defined(_WIN32)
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
        ResetProgressRecord(false);
        {
            ProgressSession session;
            if (row.start) session.Start(nullptr);
            session.SetTotal(30);
            session.Advance(10);
            if (row.close) session.Close();
            session.Advance(20);  // after a close the window is gone: no movement
        }
        const ProgressRecord& record = GetProgressRecord();
        EXPECT_EQ(record.total, 30) << row.name;
        EXPECT_EQ(record.close_calls, row.expected_closes) << row.name;
        EXPECT_EQ(record.advances.size(), row.expected_advances) << row.name;
    }
}

}  // namespace
#endif
