#pragma once
// The small entries of a fetch in bulk requests: batches POSTed to download.php through the
// streaming pipeline. A batch whose reply stops short (a text answer, or an end before every
// entry arrived) is asked again once from the entry that waits; one that breaks for a network
// reason is asked again, after the retry delays, from the entry that waits, which starts afresh.
// A reply that brought exactly its batch's streams leaves its last entries decoding while the
// next batch is asked for. Used by the fetch step on the run's pipeline, and by each bulk
// transfer of a concurrent fetch on a pipeline of its own. The thread that owns the handle.

#include "engine/list/file_entry.h"
#include "engine/net/single_transfer.h"
#include "engine/net/transfer_failure.h"
#include "engine/run/download_settings.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

typedef void CURL;

namespace engine {

class RunObserver;
class StreamPipeline;

class BulkTransfer {
public:
    using Outcome = SingleFileTransfer::Outcome;
    using RetryWait = SingleFileTransfer::RetryWait;

    // `handle`, `pipeline`, `settings` and `observer` (told of names cut to fit) stay the
    // caller's and must outlive the transfer. The handle is reset before the first request.
    BulkTransfer(CURL* handle, StreamPipeline& pipeline, const DownloadSettings& settings,
                 RunObserver& observer, RetryWait waitToRetry);

    // The entries of the pipeline's fetch (`entries`, endMarker last) from the one it waits for
    // to the end, batch after batch: Delivered once every stream has ended, DigestMismatch (the
    // pipeline has shown its box), or Failed (the box text is FailureText()). Finished files go
    // in place as each reply ends.
    Outcome Run(const std::vector<File>& entries);

    // The text of the failure box after Failed: the entry that waits and the reason, or the
    // script's own answer (with the case hint after a "Missing" answer).
    const QString& FailureText() const { return failureText_; }

    // Run ends (Failed) as soon as `cancelled` answers true. Any thread may make it answer true;
    // it is asked on the transfer's.
    void CancelWhen(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

private:
    Outcome Fail(const QString& text);

    CURL* handle_;
    StreamPipeline& pipeline_;
    const DownloadSettings& settings_;
    RunObserver& observer_;
    RetryWait waitToRetry_;
    std::function<bool()> cancelled_;
    QString failureText_;
};

}  // namespace engine
