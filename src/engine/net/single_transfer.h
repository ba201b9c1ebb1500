#pragma once
// One file by a GET of its own through the streaming pipeline: the fetch step's large files
// and the launcher self-update. A transfer that breaks for a network reason is tried again
// after the retry delays; one that broke inside the entry's stream asks for the rest only
// (Range), so the bytes go on into the same decompression and digest. Given a KeptStream
// (kept_stream.h), the entry's compressed bytes are kept on disk as they come: a stream that an
// earlier run kept for the same entry is read back into the pipeline first and the transfer asks
// for the rest only; the kept bytes stay, flushed and recorded, when the run is stopped (or
// killed), and go otherwise once the transfer ends. Worker thread
// (or the lane that runs the transfer).

#include "engine/net/retry_policy.h"
#include "engine/net/transfer_failure.h"
#include "engine/run/download_settings.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

typedef void CURL;

namespace engine {

class KeptStream;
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
    // Keeps the entry's stream in `kept`, which must outlive the transfer (null: nothing kept).
    // Before Run.
    void KeepStreamIn(KeptStream* kept) { kept_ = kept; }

private:
    // Reads back what an earlier run kept: the outcome when that alone ended the entry's stream,
    // else nothing (the attempts go on after the kept bytes, or from the first byte when they
    // were worth nothing). `validator` becomes theirs.
    std::optional<Outcome> TakeKept(std::size_t index, std::string& validator);
    Outcome Attempts(std::size_t index, const std::string& url, std::string validator);

    CURL* handle_;
    StreamPipeline& pipeline_;
    const DownloadSettings& settings_;
    RetryWait waitToRetry_;
    std::function<bool()> cancelled_;
    KeptStream* kept_ = nullptr;
    // The latest attempt's stream was refused as damaged or far too long: its bytes are no use.
    bool streamRefused_ = false;
    TransferEnd end_;
};

}  // namespace engine
