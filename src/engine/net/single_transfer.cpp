#include "engine/net/single_transfer.h"

#include "engine/net/stream_transfer.h"
#include "engine/pipeline/kept_stream.h"
#include "engine/pipeline/stream_pipeline.h"
#include "engine/stop_signal.h"

#include <curl/curl.h>

#include <algorithm>

namespace engine {

SingleFileTransfer::SingleFileTransfer(CURL* handle, StreamPipeline& pipeline,
                                       const DownloadSettings& settings, RetryWait waitToRetry)
    : handle_(handle),
      pipeline_(pipeline),
      settings_(settings),
      waitToRetry_(std::move(waitToRetry)) {}

SingleFileTransfer::Outcome SingleFileTransfer::Run(std::size_t index, const std::string& url) {
    std::string validator;  // of the reply the kept bytes of the stream came in
    std::optional<Outcome> outcome;
    if (kept_ != nullptr) {
        outcome = TakeKept(index, validator);
    }
    if (!outcome) {
        outcome = Attempts(index, url, std::move(validator));
    }
    if (kept_ != nullptr) {
        // A run stopped (the window closed) leaves what it kept for the next one; a failure
        // for good leaves the folder as it was.
        const bool runStopped = settings_.stop != nullptr && settings_.stop->raised();
        if (*outcome == Outcome::Failed && runStopped && !streamRefused_) {
            kept_->Checkpoint();
        } else {
            kept_->Drop();
        }
    }
    return *outcome;
}

std::optional<SingleFileTransfer::Outcome> SingleFileTransfer::TakeKept(std::size_t index,
                                                                        std::string& validator) {
    const std::int64_t kept = kept_->Claim();
    if (kept == 0) {
        return std::nullopt;
    }
    ReplyAnswer answer;
    bool first = true;
    const bool read = kept_->ReadBack([&](const char* data, std::size_t size) {
        answer = pipeline_.WriteKept(data, size);
        // After the first block, whose entry the status line now names.
        if (first && !answer.stopped()) {
            first = false;
            pipeline_.ReportResumed(kept);
        }
        return !answer.stopped();
    });
    if (answer.digestMismatch) {
        return Outcome::DigestMismatch;  // the whole stream was kept: its box has been shown
    }
    if (pipeline_.Delivered(index)) {
        return Outcome::Delivered;  // killed after the last byte, before the rename
    }
    if (!read || answer.stopped()) {
        // Kept bytes that cannot be read or do not decode are worth nothing: the entry starts
        // from its first byte, without a box (a fault of the disk shows itself there again).
        kept_->Drop();
        pipeline_.RestartCurrent();
        return std::nullopt;
    }
    validator = kept_->validator();
    return std::nullopt;
}

SingleFileTransfer::Outcome SingleFileTransfer::Attempts(std::size_t index, const std::string& url,
                                                         std::string validator) {
    RetryBudget budget(settings_.retryDelays);
    // The most of the entry's stream any attempt reached (the kept bytes count).
    std::int64_t furthest = pipeline_.streamBytes();
    bool startedAgain = false;  // a resumed stream that did not decode was started again
    for (;;) {
        if (cancelled_ && cancelled_()) {
            return Outcome::Failed;
        }
        const std::int64_t resumeFrom = pipeline_.streamBytes();
        StreamTransfer transfer(handle_, pipeline_, resumeFrom, resumeFrom > 0 ? validator : "");
        transfer.CancelWhen(cancelled_);
        transfer.KeepIn(kept_);
        SetStreamOptions(handle_, transfer, settings_);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        end_ = transfer.Perform();
        const int result = end_.result;
        if (transfer.resumeFrom() == 0 || transfer.restarted()) {
            validator = transfer.validator();
        }
        const ReplyAnswer& answer = transfer.pipelineAnswer();
        streamRefused_ = answer.reason == ReplyReason::DamagedStream ||
                         answer.reason == ReplyReason::OversizedStream;
        // The kept bytes and the resumed ones did not make one stream: the file may have changed
        // on a server that gave no validator. Once, the entry starts again from its first byte,
        // as another attempt of the same budget.
        if (answer.reason == ReplyReason::DamagedStream && transfer.resumeFrom() > 0 &&
            !transfer.restarted() && !startedAgain) {
            startedAgain = true;
            pipeline_.RestartCurrent();
            budget.AskedToWait(end_.retryAfter);
            if (waitToRetry_(budget, false)) {
                continue;
            }
        }
        // A box that stopped the attempt comes after the files finished before it are in place.
        if (answer.box && pipeline_.CommitFinished()) {
            pipeline_.ShowBox(*answer.box);
        }
        if (transfer.pipelineAnswer().digestMismatch) {
            return Outcome::DigestMismatch;
        }
        if (pipeline_.Delivered(index) && (result == CURLE_OK || transfer.Retryable(result))) {
            return Outcome::Delivered;  // a break after the stream's end lost nothing
        }
        // A reply that ended cleanly before the stream's end is as failed as a broken one.
        if (!transfer.Retryable(result)) {
            return Outcome::Failed;
        }
        const bool progressed = pipeline_.streamBytes() > furthest && !transfer.tooSlow();
        furthest = std::max(furthest, pipeline_.streamBytes());
        budget.AskedToWait(end_.retryAfter);
        if (!waitToRetry_(budget, progressed)) {
            return Outcome::Failed;
        }
    }
}

}  // namespace engine
