#pragma once
// The events of an update run. The engine reports what happens; front ends decide how to show
// it: the report adapter (report_observer.h) turns the events into the window's controls, the
// command-line updater draws them on a terminal. Every event is called on the thread that runs
// the step (the worker's), in the order things happen, except where an event says otherwise; an
// observer that draws hands them to its own thread. Each event has an empty default, so an
// observer overrides what it needs.

#include "engine/list/file_entry.h"
#include "engine/run/run_outcome.h"
#include "platform/dialogs.h"

#include <QString>
#include <QStringList>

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
    // Of fetchBytes, those read back from what an earlier run kept on disk rather than received:
    // the speed leaves them out.
    std::int64_t keptBytes = 0;
    // The rate over the latest interval of at least one second, when one has just ended.
    std::optional<double> bytesPerSecond;
};

class RunObserver {
public:
    virtual ~RunObserver() = default;

    virtual void RunStarted() {}
    // The status line now reads `text` (empty: nothing). `tag` says which text it is, as a
    // status label's tag (window_ports.h); none: the line keeps its tag. The worker decides.
    virtual void StatusChanged(std::optional<int> tag, const QString& text) {
        (void)tag;
        (void)text;
    }
    // The update list is arriving: `received` of `total` bytes (`total` as announced, or what
    // the bars counted against before), at `bytesPerSecond` since the transfer began.
    virtual void ListProgress(std::int64_t received, std::int64_t total, double bytesPerSecond) {
        (void)received;
        (void)total;
        (void)bytesPerSecond;
    }
    // The update list has arrived whole (`bytes` long).
    virtual void ListReceived(std::int64_t bytes) { (void)bytes; }
    // The checking step: `checked` of `total` entries settled (0 of n when it begins, n of n
    // when it ends). Between the two it also comes from the checking threads, one at a time, as
    // each takes its next entry: an observer must not wait for the worker thread in it.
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
    // The stream of `entry` goes on after `bytes` compressed bytes that an earlier run kept on
    // disk (kept_stream.h), read back into the pipeline; the rest comes by a Range request.
    virtual void FileResumed(const File& entry, std::int64_t bytes) {
        (void)entry;
        (void)bytes;
    }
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
    // observers hear of it. A file the checking step cannot open is told from the checking
    // thread that met it, several perhaps at once: an observer must take it from any thread.
    virtual void BoxToShow(const QString& text, const QString& caption, platform::DialogIcon icon) {
        (void)text;
        (void)caption;
        (void)icon;
    }
    // The run's progress is over: the bars stand full, the amount and the speed are gone. Not
    // every run gets here (a run stopped by invalid data keeps its controls as they stood).
    virtual void ProgressCleared() {}
    virtual void RunFinished(RunOutcome outcome) { (void)outcome; }
};

// The "Warning" box "Too long: ..." through `observer` for each text a conversion had to cut
// (FromUtf8, ToUtf8). Any thread the observer's boxes may come from.
inline void WarnTooLong(RunObserver& observer, const QStringList& texts) {
    for (const QString& text : texts) {
        observer.BoxToShow(TooLongText(text), QString::fromLatin1(TooLongCaption),
                           platform::DialogIcon::Warning);
    }
}

}  // namespace engine
