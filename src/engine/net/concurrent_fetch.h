#pragma once
// The entries of a fetch over several connections at once: each large file by a GET of its own,
// and the bulk batches beside them from the start, several requests in flight. Each transfer has
// a pipeline of its own over its entries and the endMarker, so every rule of a single transfer
// holds for each (single_transfer.h, bulk_transfer.h: retries after the delays, Range resume,
// asking a short reply again, the guards, the stream bound, the digests, temporary files and
// one rename each). Their streams decode on one shared pool.
//
// Transfers run on lanes: threads that each hold one handle and take the next transfer when
// theirs ends, so a lane's requests reuse its connection. At most settings.connections lanes;
// at most BulkInFlight bulk requests at once, and while large files wait to start, bulk
// requests hold no more lanes than large files do. Each kind starts in list order.
//
// The run's observer hears the transfers as one fetch, on the calling thread: the entry begun
// (status line, file bar) is the oldest still in flight, entries are told done in list order,
// the amounts and the speed count the bytes of every transfer, and progress is passed on at
// most every ReportInterval, never once per network block.
//
// A transfer that fails for good claims the fetch: the others are cut off at once (their
// temporary files go, their targets stay as they were, they show no box), and only once every
// transfer has ended are the failing transfer's boxes passed on, as it would show them alone.
// A stop of the run (runStop) cuts every transfer off the same way, without a box.
//
// Construct and Run on the worker thread.

#include "engine/list/file_entry.h"
#include "engine/net/fetch_plan.h"
#include "engine/net/retry_policy.h"
#include "engine/report/run_observer.h"
#include "engine/run/download_settings.h"
#include "engine/stop_signal.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

typedef void CURL;

namespace engine {

class RunExecutor;

class ConcurrentFetch {
public:
    enum class Outcome {
        Delivered,       // every entry is in place
        DigestMismatch,  // an entry did not match its digest (its box has been passed on)
        Failed,          // a transfer failed for good (its pipeline's boxes passed on), or the
                         // run was asked to stop
    };
    struct Result {
        Outcome outcome = Outcome::Delivered;
        // For Failed: the failing entry and the transfer's reason (SingleFileTransfer and
        // BulkTransfer::FailureText), the text of the fetch step's failure box. Empty when the
        // run was asked to stop.
        QString failureText;
        std::int64_t bytes = 0;  // compressed bytes received, over every transfer
    };

    static constexpr std::chrono::milliseconds ReportInterval{50};
    // Each bulk request keeps a script worker of the server busy: a few at once overlap their
    // round trips and decoding without taking over the server.
    static constexpr std::size_t BulkInFlight = 3;

    // `settings` (its connections, retry delays, guards, texts), `observer`, `runStop` and
    // `executor` (the run's: the transfers' pipelines decode on its one decoding pool and flush
    // on its flush pool) stay the caller's and must outlive the fetch. `runStop` is watched
    // while the fetch runs.
    ConcurrentFetch(const DownloadSettings& settings, RunObserver& observer,
                    const StopSignal& runStop, RunExecutor& executor);
    ~ConcurrentFetch();
    ConcurrentFetch(const ConcurrentFetch&) = delete;
    ConcurrentFetch& operator=(const ConcurrentFetch&) = delete;

    // Fetches the entries of `plan` (PlanTransfers: each transfer a range of `entries`, together
    // one range [first, end) in list order), at most settings.connections (at least 1) transfers
    // at a time. `entries` ends with the endMarker; `entries[0]` is the fetch's first entry (an
    // entry of the launcher's own name goes to ".new" only there, as in StreamPipeline).
    // `before` compressed bytes of the fetch came earlier; the amounts count against
    // `totalBytes`. Once.
    Result Run(const std::vector<File>& entries, const std::vector<PlannedTransfer>& plan,
               std::int64_t before, std::int64_t totalBytes);

private:
    struct Board;
    struct Seen;
    class TransferObserver;

    // The work of one lane, on its own thread: transfers until none is left for it.
    void RunLane();
    // The work of transfer `slot` on the lane's `handle`.
    void RunTransfer(std::size_t slot, CURL* handle);
    // WaitToRetry of the worker for one transfer: the notice goes to the worker as an event.
    bool WaitToRetry(std::size_t slot, RetryBudget& budget, bool progressed);
    // Passes on what the transfers reported since the latest call (worker thread).
    void Merge(const std::vector<Seen>& seen, bool stopped, bool force);
    // Entry `entry` (counted from the fetch's first) has been done, as `seen` has it.
    bool EntryDone(const std::vector<Seen>& seen, std::size_t entry) const;

    const DownloadSettings& settings_;
    RunObserver& observer_;
    const StopSignal& runStop_;
    std::unique_ptr<Board> board_;
};

}  // namespace engine
