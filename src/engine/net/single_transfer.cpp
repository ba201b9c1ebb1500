#include "engine/net/single_transfer.h"

#include "engine/net/stream_transfer.h"
#include "engine/pipeline/stream_pipeline.h"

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
    RetryBudget budget(settings_.retryDelays);
    std::int64_t furthest = 0;  // the most of the entry's stream any attempt reached
    std::string validator;      // of the reply the kept bytes of the stream came in
    bool startedAgain = false;  // a resumed stream that did not decode was started again
    for (;;) {
        if (cancelled_ && cancelled_()) {
            return Outcome::Failed;
        }
        const std::int64_t resumeFrom = pipeline_.streamBytes();
        StreamTransfer transfer(handle_, pipeline_, resumeFrom, resumeFrom > 0 ? validator : "");
        transfer.CancelWhen(cancelled_);
        SetStreamOptions(handle_, transfer, settings_);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        end_ = transfer.Perform();
        const int result = end_.result;
        if (transfer.resumeFrom() == 0 || transfer.restarted()) {
            validator = transfer.validator();
        }
        const ReplyAnswer& answer = transfer.pipelineAnswer();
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
