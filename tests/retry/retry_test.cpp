// The retry budget's delays, and a stop request that ends a worker's wait before its next
// attempt without a box.

#include "engine/net/retry_policy.h"
#include "engine/run/update_worker.h"
#include "engine/stop_signal.h"
#include "platform/dialogs.h"
#include "support/fake_window.h"
#include "support/fault_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(RetryBudget, GrantsEachDelayOnceAndAgainAfterProgress) {
    const struct {
        const char* name;
        std::vector<bool> progressed;  // of each failed attempt
        std::vector<std::optional<int>> delays;
    } rows[] = {
        {"no progress: 1, 2, 4, then no more",
         {false, false, false, false},
         {1000, 2000, 4000, std::nullopt}},
        {"progress gives the full count again",
         {false, false, true, false, false, false},
         {1000, 2000, 1000, 2000, 4000, std::nullopt}},
        {"every attempt progressing never runs out",
         {true, true, true, true, true},
         {1000, 1000, 1000, 1000, 1000}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        engine::RetryBudget budget(engine::DefaultRetryDelays());
        for (std::size_t i = 0; i < row.progressed.size(); ++i) {
            const auto delay = budget.NextDelay(row.progressed[i]);
            ASSERT_EQ(delay.has_value(), row.delays[i].has_value()) << i;
            if (delay) {
                EXPECT_EQ(delay->count(), *row.delays[i]) << i;
            }
        }
    }
    engine::RetryBudget none({});
    EXPECT_FALSE(none.NextDelay(true));
}

TEST(RetryBudget, NoticeNamesTheWaitAndTheRetry) {
    EXPECT_EQ(engine::RetryNoticeText(milliseconds(2000), 2, 3),
              QStringLiteral("Retrying in 2 s (2 of 3)"));
    EXPECT_EQ(engine::RetryNoticeText(milliseconds(50), 1, 3),
              QStringLiteral("Retrying in 50 ms (1 of 3)"));
}

TEST(StopSignal, RaiseEndsASleepAtOnce) {
    engine::StopSignal stop;
    std::thread raiser([&] { stop.Raise(); });
    EXPECT_FALSE(stop.Sleep(std::chrono::hours(1)));  // would hang the suite if it did not wake
    raiser.join();
    EXPECT_TRUE(stop.raised());
    EXPECT_FALSE(stop.Sleep(milliseconds(0)));
}

// The window goes while the worker waits to try the list again: Terminate wakes it, and the run
// ends without a box although the wait was an hour.
TEST(RetryWait, TerminateCutsTheWaitShort) {
    int port = 0;
    {
        testing_support::FaultServer probe(
            [](const testing_support::FaultRequest&) { return testing_support::FaultReply{}; });
        port = probe.port();
    }  // nothing listens there now: every connection is refused
    platform::DialogRecorder boxes;
    platform::ScopedDialogService scope(boxes);
    testing_support::FakeWindow window;
    engine::DownloadSettings settings =
        window.Settings(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    settings.retryDelays = {std::chrono::hours(1)};
    engine::UpdateWorker worker(settings, &window.taskbar, &window.storedStamp);
    worker.Start();
    window.queue.Run(
        [&] { return window.speed.Text().startsWith(QStringLiteral("Retrying in ")); });
    EXPECT_EQ(window.speed.Text(), QStringLiteral("Retrying in 3600 s (1 of 1)"));
    worker.RequestStop();
    worker.WaitForEnd();
    window.queue.RunPending();
    EXPECT_TRUE(boxes.requests().empty()) << boxes.requests().front().text.toStdString();
    EXPECT_EQ(window.status.Tag(), 3);
    EXPECT_EQ(window.finishedMessages, 1);
}

}  // namespace
