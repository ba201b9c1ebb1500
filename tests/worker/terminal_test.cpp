// The terminal front end never makes the run wait: events are handed to the main thread in
// order, progress that follows progress is merged into one waiting call, and a box waits only
// until what came before it has been drawn.

#include "terminal_window.h"

#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

engine::TransferProgress Progress(std::int64_t bytes) {
    engine::TransferProgress progress;
    progress.fetchBytes = bytes;
    progress.fileBytes = bytes;
    progress.totalBytes = 2000000;
    return progress;
}

// A million progress events from the worker while the main thread does not serve at all: the
// worker never waits, and one call waits for the main thread, not a million.
TEST(TerminalWindow, AMillionProgressEventsWaitAsOneCall) {
    update_cli::TerminalWindow window(false);
    std::thread worker([&] {
        window.FetchStarted(2000000);
        for (std::int64_t i = 1; i <= 1000000; ++i) {
            window.BytesReceived(Progress(i));
        }
        for (std::size_t i = 1; i <= 1000000; ++i) {
            window.CheckingProgress(i, 1000000);  // the checking threads' events merge too
        }
    });
    worker.join();                          // returns although nobody served the queue
    EXPECT_EQ(window.queue.waiting(), 2u);  // FetchStarted, then the one merged progress call
    window.queue.RunPending();
    EXPECT_EQ(window.queue.waiting(), 0u);
}

// Progress merges only with progress right before it: an event between keeps its place.
TEST(TerminalWindow, OtherEventsKeepTheirPlaceBetweenProgress) {
    update_cli::TerminalWindow window(false);
    struct Row {
        const char* name;
        std::function<void(update_cli::TerminalWindow&)> events;
        std::size_t waiting;
    };
    const Row rows[] = {
        {"progress only",
         [](update_cli::TerminalWindow& w) {
             w.BytesReceived(Progress(1));
             w.BytesReceived(Progress(2));
         },
         1},
        {"a status between",
         [](update_cli::TerminalWindow& w) {
             w.BytesReceived(Progress(1));
             w.StatusChanged(std::nullopt, QStringLiteral("Downloading b"));
             w.BytesReceived(Progress(2));
             w.BytesReceived(Progress(3));
         },
         3},
        {"statuses are never merged",
         [](update_cli::TerminalWindow& w) {
             w.StatusChanged(std::nullopt, QStringLiteral("Downloading a"));
             w.StatusChanged(std::nullopt, QStringLiteral("Downloading b"));
         },
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::thread worker([&] { row.events(window); });
        worker.join();
        EXPECT_EQ(window.queue.waiting(), row.waiting);
        window.queue.RunPending();
    }
}

// A box from the worker waits until the main thread has drawn what came before it, and no
// longer: it is printed after the status line it follows.
TEST(TerminalWindow, ABoxFollowsTheEventsBeforeIt) {
    update_cli::TerminalWindow window(false);
    update_cli::TerminalBoxes boxes(window);
    std::atomic<bool> shown{false};
    std::size_t waitingAtBox = 99;
    std::thread worker([&] {
        window.StatusChanged(std::nullopt, QStringLiteral("Downloading a"));
        window.BytesReceived(Progress(5));
        platform::DialogRequest request;
        request.text = QStringLiteral("a");
        request.caption = QStringLiteral("Unable to download...");
        boxes.Show(request);
        waitingAtBox = window.queue.waiting();
        shown = true;
        window.queue.Wake();
    });
    window.queue.Run([&] { return shown.load(); });
    worker.join();
    EXPECT_EQ(waitingAtBox, 0u);
}

}  // namespace
