#include "engine/net/bulk_transfer.h"

#include "engine/net/fetch_plan.h"
#include "engine/net/retry_policy.h"
#include "engine/net/stream_transfer.h"
#include "engine/pipeline/stream_pipeline.h"
#include "engine/report/run_observer.h"

#include <curl/curl.h>

#include <optional>

namespace engine {

namespace {

// The box of a bulk request that failed: a transfer failure (a status, a transport error) names
// the entry that waits and the reason; a text answer of the script is shown as the script gave
// it, with the hint after a "Missing" answer.
QString BulkFailure(const QString& waiting, const TransferEnd& end, const QString& serverReply,
                    const QString& hint) {
    if (!DescribeTransferEnd(end).isEmpty() || serverReply.isEmpty()) {
        return WithReason(waiting, end);
    }
    return BulkFailureText(serverReply, hint);
}

}  // namespace

BulkTransfer::BulkTransfer(CURL* handle, StreamPipeline& pipeline, const DownloadSettings& settings,
                           RunObserver& observer, RetryWait waitToRetry)
    : handle_(handle),
      pipeline_(pipeline),
      settings_(settings),
      observer_(observer),
      waitToRetry_(std::move(waitToRetry)) {}

BulkTransfer::Outcome BulkTransfer::Fail(const QString& text) {
    failureText_ = text;
    return Outcome::Failed;
}

BulkTransfer::Outcome BulkTransfer::Run(const std::vector<File>& entries) {
    QStringList tooLong;
    const std::string address =
        ToUtf8(settings_.baseAddress + QStringLiteral("download.php"), tooLong);
    WarnTooLong(observer_, tooLong);
    curl_easy_reset(handle_);
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    curl_easy_setopt(handle_, CURLOPT_URL, address.c_str());

    std::optional<std::size_t> lastAskedAgain;
    RetryBudget budget(settings_.retryDelays);
    QString serverReply;  // the latest text answer of the script
    const QString hint = GetText(settings_.texts, Text::CaseHint);
    std::size_t i = pipeline_.currentIndex();
    while (i < entries.size() - 1) {
        if (cancelled_ && cancelled_()) {
            return Fail(entries[i].path);
        }
        const Batch batch = NextBatch(entries, i);
        QStringList cut;
        const std::string body = BulkRequestBody(entries, batch, cut);
        WarnTooLong(observer_, cut);
        StreamTransfer transfer(handle_, pipeline_);
        transfer.CancelWhen(cancelled_);
        SetStreamOptions(handle_, transfer, settings_);
        curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
        pipeline_.BeginBulkReply();
        int result = transfer.Perform().result;
        // A reply that brought exactly the streams its batch declares leaves its last entries
        // decoding while the next batch is asked for: that reply goes on where this one ended.
        // Anything else still decoding is handed on now, and a stop it brings counts as the
        // receiver's, as it would have during the transfer.
        const bool mayGoOn =
            result == CURLE_OK && transfer.Succeeded(result) && batch.end < entries.size() - 1;
        const ReplyAnswer answer =
            pipeline_.EndBulkReply(mayGoOn ? std::optional(batch.end) : std::nullopt);
        if (answer.stopped()) {
            result = CURLE_WRITE_ERROR;
        }
        // The box of a stop comes after the files finished before it are in place; when they
        // cannot be, the commit's box is the one shown.
        if (answer.box && pipeline_.CommitFinished()) {
            pipeline_.ShowBox(*answer.box);
        }
        if (answer.reason == ReplyReason::TextAnswer) {
            serverReply = answer.text;
        }
        if (answer.digestMismatch) {
            return Outcome::DigestMismatch;
        }
        const QString& waiting = entries[answer.waiting].path;
        // The files of the reply go in place while the next batch is asked for; the fetch's
        // last file waits for them (StreamPipeline), before data.dat is written.
        if (!pipeline_.StartCommit()) {
            return Fail(WithReason(waiting, transfer.end()));
        }
        if (answer.reason == ReplyReason::GoesOn) {
            // The stream ends decide when the entries are handed on; a late refusal stops a
            // later reply and is judged there, from the entry it stopped at.
            budget.Reset();
            i = batch.end;
            continue;
        }
        const bool transferOk = transfer.Succeeded(result);
        if (!transferOk && transfer.Retryable(result)) {
            // What arrived of the waiting entry goes; the next reply starts it afresh.
            pipeline_.RestartCurrent();
            const bool progressed = answer.waiting > i && !transfer.tooSlow();
            budget.AskedToWait(transfer.end().retryAfter);
            if (answer.waiting < batch.end && !waitToRetry_(budget, progressed)) {
                return Fail(BulkFailure(waiting, transfer.end(), serverReply, hint));
            }
            i = answer.waiting;
            continue;
        }
        budget.Reset();
        const bool textReply = !transferOk && answer.reason == ReplyReason::TextAnswer;
        switch (JudgeBulkReply(transferOk, textReply, answer.waiting, batch, lastAskedAgain)) {
            case BulkNext::NextBatch:
                break;
            case BulkNext::AskAgain:
                // What arrived of the waiting entry goes; the next reply starts it afresh.
                pipeline_.RestartCurrent();
                break;
            case BulkNext::Fail:
                return Fail(BulkFailure(waiting, transfer.end(), serverReply, hint));
        }
        i = answer.waiting;
    }
    return Outcome::Delivered;
}

}  // namespace engine
