// The bulk-reply side of the stream pipeline: decoding a reply's entries ahead on the pool and
// handing them on in order, with the sequence (Feed) wherever the declared lengths do not hold.

#include "engine/pipeline/stream_pipeline.h"

#include <bzlib.h>

#include <algorithm>

namespace engine {

void StreamPipeline::BeginBulkReply() {
    if (bulkReply_ && !replyStopped_) {
        return;  // the previous reply goes on
    }
    DropAhead();
    replyStopped_ = false;
    // One processor gains nothing; a stream already begun goes on in sequence.
    if (entries_ == nullptr || decoder_.threads() < 2 || insideStream()) {
        return;
    }
    if (ahead_ == nullptr) {
        ahead_ = std::make_unique<BulkEntryDecoder>(executor_, Bz2StreamDecoder::ParallelFrom);
    }
    ahead_->Begin(*entries_, current_);
    bulkReply_ = true;
    restInSequence_ = false;
    headInSequence_ = false;
    headStart_ = 0;
    consumed_ = 0;
}

bool StreamPipeline::BulkReplyEndsAt(std::size_t end) const {
    if (!bulkReply_ || replyStopped_ || restInSequence_ || entries_ == nullptr ||
        end >= entries_->size()) {
        return false;
    }
    std::uint64_t position = headStart_;
    for (std::size_t i = current_; i < end; ++i) {
        const File& entry = (*entries_)[i];
        if (entry.size < 0) {
            return false;
        }
        position += static_cast<std::uint64_t>(entry.size);  // a settled entry adds nothing
    }
    return position == ahead_->end();
}

bool StreamPipeline::EndBulkReply() {
    if (!bulkReply_) {
        return true;
    }
    const bool handedOn = replyStopped_ || commitFailed_ || entries_ == nullptr || Pump(true);
    DropAhead();
    return handedOn;
}

void StreamPipeline::DropAhead() {
    if (ahead_ != nullptr) {
        ahead_->Clear();
    }
    bulkReply_ = false;
}

std::size_t StreamPipeline::WriteAhead(const char* data, std::size_t size) {
    ahead_->Append(data, size, receivedBytes_);
    receivedBytes_ += static_cast<std::int64_t>(size);
    if (!Pump(false)) {
        replyStopped_ = true;
        ahead_->Clear();
        return 0;
    }
    ReportProgress();
    return size;
}

// Hands on every entry whose turn has come: a clean result of its job, or its stream decoded
// here in sequence. Answers when more bytes are needed (true), or false when the reply stops.
// With `replyEnded` nothing more comes: every job is waited for, and an entry cut short goes
// through the sequence, which judges it as a reply that ended there.
bool StreamPipeline::Pump(bool replyEnded) {
    for (;;) {
        ahead_->Dispatch();
        if (restInSequence_) {
            bool ended = false;
            return FeedKeptBlocks(false, ended);
        }
        if (atEnd()) {
            if (consumed_ < ahead_->end()) {
                // Bytes behind the last stream: the sequence refuses them as it always did.
                restInSequence_ = true;
                ahead_->StopAhead();
                continue;
            }
            return true;
        }
        if (!headInSequence_ && ahead_->HasJob(current_)) {
            if (!replyEnded && !ahead_->JobReady() && !ahead_->Full()) {
                return true;
            }
            const std::uint64_t length = static_cast<std::uint64_t>(current().size);
            const BulkEntryDecoder::Decoded decoded = ahead_->TakeJob();
            if (decoded.clean) {
                if (!ApplyDecoded(decoded)) {
                    // The sequence would not have counted the block that ends the stream.
                    receivedBytes_ = ahead_->ReceivedBefore(headStart_ + length - 1);
                    return false;
                }
                ++decodedAhead_;
                headStart_ += length;
                consumed_ = headStart_;
                ahead_->Release(consumed_);
                continue;
            }
            // Not where the length says, damaged or too large to hold: the sequence decides,
            // from the stream's first byte.
        } else if (!headInSequence_ && !replyEnded && ahead_->Expects(current_)) {
            return true;  // its job comes once its whole stream has arrived
        }
        const std::int64_t declared = current().size;
        bool ended = false;
        if (!FeedKeptBlocks(true, ended)) {
            return false;
        }
        if (!ended) {
            return true;
        }
        headInSequence_ = false;
        if (declared < 0 || consumed_ != headStart_ + static_cast<std::uint64_t>(declared)) {
            // The lengths no longer say where streams begin.
            restInSequence_ = true;
            ahead_->StopAhead();
        }
        headStart_ = consumed_;
        ahead_->Release(consumed_);
    }
}

// The kept blocks from consumed_ on through the sequence. False when the reply stops.
bool StreamPipeline::FeedKeptBlocks(bool stopAtStreamEnd, bool& streamEnded) {
    for (const BulkEntryDecoder::Block& block : ahead_->blocks()) {
        const std::uint64_t blockEnd = block.start + block.bytes.size();
        if (blockEnd <= consumed_) {
            continue;
        }
        headInSequence_ = true;
        if (!atEnd() && !writer_.isOpen() && !OpenCurrent()) {
            return false;
        }
        const Fed fed = Feed(block.bytes.data(), block.bytes.size(),
                             static_cast<std::size_t>(consumed_ - block.start), stopAtStreamEnd,
                             block.receivedBefore);
        if (fed.stopped) {
            // As in the sequence, the refused block is not counted (a text answer counts what
            // came before it).
            if (bzStatus_ != BZ_DATA_ERROR_MAGIC) {
                receivedBytes_ = block.receivedBefore;
            }
            return false;
        }
        consumed_ = block.start + fed.end;
        if (fed.streamEnded) {
            streamEnded = true;
            break;
        }
    }
    if (!stopAtStreamEnd) {
        ahead_->Release(consumed_);
    }
    return true;
}

// The current entry from its job's result, as the sequence would have written it.
bool StreamPipeline::ApplyDecoded(const BulkEntryDecoder::Decoded& decoded) {
    if (!writer_.isOpen() && !OpenCurrent()) {
        return false;
    }
    const std::size_t size = decoded.output.size();
    for (std::size_t at = 0; at < size; at += BufferSize) {
        const std::size_t piece = std::min(BufferSize, size - at);
        if (!writer_.Write(decoded.output.data() + at, piece)) {
            ShowWriteFailure(piece);
            return false;
        }
    }
    produced_ = size;
    bzStatus_ = BZ_STREAM_END;
    return FinishEntry(decoded.md5, decoded.sha256Matches) && !commitFailed_;
}

// The compressed bytes of the current entry's stream that have come.
std::int64_t StreamPipeline::HeadBytes() const {
    if (headInSequence_ || restInSequence_) {
        return static_cast<std::int64_t>(decoder_.totalIn());
    }
    const std::uint64_t arrived = ahead_->end() > headStart_ ? ahead_->end() - headStart_ : 0;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(
        arrived, static_cast<std::uint64_t>(std::max<std::int64_t>(current().size, 0))));
}

}  // namespace engine
