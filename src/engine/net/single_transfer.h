#pragma once
// One file by a GET of its own through the streaming pipeline: the fetch step's large files
// and the launcher self-update. A transfer that breaks for a network reason is tried again
// after the retry delays; one that broke inside the entry's stream asks for the rest only
// (Range), so the bytes go on into the same decompression and digest. Worker thread only.

#include "engine/net/retry_policy.h"
#include "engine/net/transfer_failure.h"
#include "engine/run/download_settings.h"

#include <cstddef>
#include <functional>
#include <string>

typedef void CURL;

namespace engine {

class StreamPipeline;

class SingleFileTransfer {
public:
    enum class Outcome { Delivered, DigestMismatch, Failed };
    // Before another attempt: waits the budget's next delay (showing the retry notice); false
    // when the delays are used up or the run was asked to stop.
    using RetryWait = std::function<bool(RetryBudget& budget, bool progressed)>;

    // `handle`, `pipeline` and `settings` stay the caller's and must outlive the transfer.
    SingleFileTransfer(CURL* handle, StreamPipeline& pipeline, const DownloadSettings& settings,
                       RetryWait waitToRetry);

    // Entry `index` of the pipeline's fetch from `url`, until its stream has ended (Delivered),
    // its digest did not match (the pipeline has shown its box), or it failed for good.
    Outcome Run(std::size_t index, const std::string& url);

    // How the latest attempt ended (StreamTransfer::Perform); an empty end before the first.
    const TransferEnd& end() const { return end_; }
    // `firstLine` with the latest attempt's failure on a line of its own (WithReason): the text
    // of the failure box of a transfer that failed.
    QString FailureText(const QString& firstLine) const { return WithReason(firstLine, end_); }

    // The transfer ends (Failed) as soon as `cancelled` answers true: its attempt is cut off
    // and no other begins. Any thread may make it answer true; it is asked on the transfer's.
    void CancelWhen(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

private:
    CURL* handle_;
    StreamPipeline& pipeline_;
    const DownloadSettings& settings_;
    RetryWait waitToRetry_;
    std::function<bool()> cancelled_;
    TransferEnd end_;
};

}  // namespace engine
