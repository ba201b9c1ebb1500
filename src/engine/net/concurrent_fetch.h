#pragma once
// The large files of a fetch over several connections at once. Each transfer runs on a thread
// of its own with a handle of its own and a pipeline of its own over {entry, endMarker}, so every
// rule of a single transfer holds for each (single_transfer.h: retries after the delays, Range
// resume, the guards, the stream bound, the digests, a temporary file and one rename, the
// file put in place alone). Their large streams decode on one shared pool.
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
        // For Failed: the failing entry and the transfer's reason
        // (SingleFileTransfer::FailureText), the text of the fetch step's failure box. Empty when
        // the run was asked to stop.
        QString failureText;
        std::int64_t bytes = 0;  // compressed bytes received, over every transfer
    };

    static constexpr std::chrono::milliseconds ReportInterval{50};

    // `settings` (its connections, retry delays, guards, texts), `observer`, `runStop` and
    // `executor` (the run's: the transfers' pipelines decode on its one decoding pool and flush
    // on its flush pool) stay the caller's and must outlive the fetch. `runStop` is watched
    // while the fetch runs.
    ConcurrentFetch(const DownloadSettings& settings, RunObserver& observer,
                    const StopSignal& runStop, RunExecutor& executor);
    ~ConcurrentFetch();
    ConcurrentFetch(const ConcurrentFetch&) = delete;
    ConcurrentFetch& operator=(const ConcurrentFetch&) = delete;

    // Fetches entries [first, end) of `entries`, each from its own address, at most
    // settings.connections (at least 1) at a time, started in list order. `entries[0]` is the
    // fetch's first entry (an entry of the launcher's own name goes to ".new" only there, as in
    // StreamPipeline). `before` compressed bytes of the fetch came earlier; the amounts count
    // against `totalBytes`. Once.
    Result Run(const std::vector<File>& entries, std::size_t first, std::size_t end,
               std::int64_t before, std::int64_t totalBytes);

private:
    struct Board;
    struct Seen;
    class TransferObserver;

    // The work of transfer `slot`, on its own thread.
    void RunTransfer(std::size_t slot, std::int64_t totalBytes);
    // WaitToRetry of the worker for one transfer: the notice goes to the worker as an event.
    bool WaitToRetry(std::size_t slot, RetryBudget& budget, bool progressed);
    // Passes on what the transfers reported since the latest call (worker thread).
    void Merge(const std::vector<Seen>& seen, bool stopped, bool force);

    const DownloadSettings& settings_;
    RunObserver& observer_;
    const StopSignal& runStop_;
    std::unique_ptr<Board> board_;
};

}  // namespace engine
