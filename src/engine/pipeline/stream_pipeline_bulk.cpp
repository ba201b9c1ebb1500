// The bulk-reply side of the stream pipeline: the reply's own states live in BulkReply
// (bulk_reply.h); the pipeline is its sink, decoding in sequence (Feed) wherever the declared
// lengths do not hold and writing the entries decoded ahead.

#include "engine/pipeline/stream_pipeline.h"

#include <bzlib.h>

#include <algorithm>

namespace engine {

void StreamPipeline::BeginBulkReply() {
    if (!bulk_.decoding()) {
        replyStop_.reset();
    }
    // One processor gains nothing; a stream already begun goes on in sequence.
    bulk_.Begin(entries_, current_,
                entries_ != nullptr && decoder_.threads() >= 2 && !insideStream());
}

ReplyAnswer StreamPipeline::EndBulkReply(std::optional<std::size_t> goOnAt) {
    if (goOnAt && entries_ != nullptr && bulk_.EndsAt(*entries_, current_, *goOnAt)) {
        return Answer(ReplyReason::GoesOn);
    }
    ReplyAnswer answer = Answer(ReplyReason::Delivered);
    if (commitFailed_ || entries_ == nullptr) {
        bulk_.Drop();
    } else {
        answer = bulk_.End(*this);
    }
    stopBox_.reset();  // carried out by the answer
    if (replyStop_) {
        // A block stopped the reply: that is its answer, as the pipeline stands now.
        const ReplyAnswer now = answer;
        answer = *replyStop_;
        answer.digestMismatch = now.digestMismatch;
        answer.waiting = now.waiting;
    }
    return answer;
}

BulkSink::Fed StreamPipeline::FeedInSequence(const BulkEntryDecoder::Block& block,
                                             std::size_t offset, bool stopAtStreamEnd) {
    if (!atEnd() && !writer_.isOpen() && !OpenCurrent()) {
        return BulkSink::Fed{Answer(ReplyReason::CannotOpen), offset, false};
    }
    const Fed fed =
        Feed(block.bytes.data(), block.bytes.size(), offset, stopAtStreamEnd, block.receivedBefore);
    if (fed.reason != ReplyReason::Delivered) {
        // As in the sequence, the refused block is not counted (a text answer counts what came
        // before it).
        if (bzStatus_ != BZ_DATA_ERROR_MAGIC) {
            receivedBytes_ = block.receivedBefore;
        }
        return BulkSink::Fed{Answer(fed.reason), fed.end, false};
    }
    return BulkSink::Fed{Answer(ReplyReason::Delivered), fed.end, fed.streamEnded};
}

// The current entry from its job's result, as the sequence would have written it.
ReplyAnswer StreamPipeline::ApplyDecoded(const BulkEntryDecoder::Decoded& decoded) {
    if (!writer_.isOpen() && !OpenCurrent()) {
        return Answer(ReplyReason::CannotOpen);
    }
    const std::size_t size = decoded.output.size();
    for (std::size_t at = 0; at < size; at += BufferSize) {
        const std::size_t piece = std::min(BufferSize, size - at);
        if (!writer_.Write(decoded.output.data() + at, piece)) {
            ShowWriteFailure(piece);
            return Answer(ReplyReason::WriteFailure);
        }
    }
    produced_ = size;
    bzStatus_ = BZ_STREAM_END;
    const ReplyReason finished = FinishEntry(decoded.md5, decoded.sha256Matches);
    if (finished != ReplyReason::Delivered) {
        return Answer(finished);
    }
    return Answer(commitFailed_ ? ReplyReason::CommitFailed : ReplyReason::Delivered);
}

}  // namespace engine
