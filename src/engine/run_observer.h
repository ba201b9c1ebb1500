#pragma once
// The events of an update run. The engine reports what happens; front ends decide how to show
// it: the report adapter (report_observer.h) turns the events into the window's controls, the
// command-line updater prints some of them itself. Every event is called on the thread that
// runs the step (the worker's), in the order things happen; an observer that draws hands them
// to its own thread. Each event has an empty default, so an observer overrides what it needs.

#include "engine/file_utils.h"
#include "engine/run_outcome.h"
#include "platform/dialogs.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine {

// Where a fetch stands after a block of a reply.
struct TransferProgress {
    std::int64_t fetchBytes = 0;  // compressed bytes of this fetch so far, over all transfers
    std::int64_t fileBytes = 0;   // compressed bytes of the current entry's stream so far
    std::int64_t totalBytes = 0;  // what the fetch counts against
    // The rate over the latest interval of at least one second, when one has just ended.
    std::optional<double> bytesPerSecond;
};

class RunObserver {
public:
    virtual ~RunObserver() = default;

    virtual void RunStarted() {}
    // The update list has arrived whole (`bytes` long).
    virtual void ListReceived(std::int64_t bytes) { (void)bytes; }
    // The checking step: `checked` of `total` entries settled (0 of n when it begins, n of n
    // when it ends).
    virtual void CheckingProgress(std::size_t checked, std::size_t total) {
        (void)checked;
        (void)total;
    }
    // A fetch through the streaming pipeline counts against `totalBytes`.
    virtual void FetchStarted(std::int64_t totalBytes) { (void)totalBytes; }
    // The stream of `entry` begins; `firstOfFetch` for the first entry of a fetch.
    virtual void FileStarted(const File& entry, bool firstOfFetch) {
        (void)entry;
        (void)firstOfFetch;
    }
    virtual void BytesReceived(const TransferProgress& progress) { (void)progress; }
    // `entry` is in place with its listed digest.
    virtual void FileDone(const File& entry) { (void)entry; }
    // A failed transfer is tried again after `delay`: retry `retry` of `retries`.
    virtual void RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                            std::size_t retries) {
        (void)delay;
        (void)retry;
        (void)retries;
    }
    // The wait before a retry is over (or was cut short).
    virtual void RetryWaitEnded() {}
    // A box the user must see. The report adapter shows it (blocking until answered); other
    // observers hear of it.
    virtual void BoxToShow(const QString& text, const QString& caption, platform::DialogIcon icon) {
        (void)text;
        (void)caption;
        (void)icon;
    }
    virtual void RunFinished(RunOutcome outcome) { (void)outcome; }
};

}  // namespace engine
