#include "engine/pipeline/bulk_reply.h"

#include <algorithm>

namespace engine {

BulkReply::BulkReply(RunExecutor& executor) : executor_(executor) {}

BulkReply::~BulkReply() = default;

void BulkReply::Reset() {
    Drop();
    state_ = State::Idle;
    decodedAhead_ = 0;
}

void BulkReply::Begin(const std::vector<File>* entries, std::size_t first, bool ahead) {
    if (decoding()) {
        return;  // the previous reply goes on
    }
    Drop();
    state_ = State::Idle;
    if (!ahead || entries == nullptr) {
        return;
    }
    if (ahead_ == nullptr) {
        ahead_ = std::make_unique<BulkEntryDecoder>(executor_);
    }
    ahead_->Begin(*entries, first);
    state_ = State::Ahead;
    headStart_ = 0;
    consumed_ = 0;
}

void BulkReply::Drop() {
    if (ahead_ != nullptr) {
        ahead_->Clear();
    }
    if (decoding()) {
        state_ = State::Idle;
    }
}

ReplyAnswer BulkReply::Take(BulkSink& sink, const char* data, std::size_t size,
                            std::int64_t receivedBefore) {
    ahead_->Append(data, size, receivedBefore);
    sink.CountReceived(receivedBefore + static_cast<std::int64_t>(size));
    const ReplyAnswer answer = Pump(sink, false);
    if (answer.stopped()) {
        state_ = State::Stopped;
        ahead_->Clear();
    }
    return answer;
}

bool BulkReply::EndsAt(const std::vector<File>& entries, std::size_t waiting,
                       std::size_t end) const {
    if ((state_ != State::Ahead && state_ != State::HeadInSequence) || end >= entries.size()) {
        return false;
    }
    std::uint64_t position = headStart_;
    for (std::size_t i = waiting; i < end; ++i) {
        const File& entry = entries[i];
        if (entry.size < 0) {
            return false;
        }
        position += entry.settled ? 0 : static_cast<std::uint64_t>(entry.size);
    }
    return position == ahead_->end();
}

ReplyAnswer BulkReply::End(BulkSink& sink) {
    const ReplyAnswer answer = decoding() ? Pump(sink, true) : sink.Taken();
    Drop();
    return answer;
}

std::int64_t BulkReply::WaitingBytes(const BulkSink& sink, std::uint64_t sequenceBytes) const {
    if (state_ != State::Ahead) {
        return static_cast<std::int64_t>(sequenceBytes);
    }
    const std::uint64_t arrived = ahead_->end() > headStart_ ? ahead_->end() - headStart_ : 0;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(
        arrived, static_cast<std::uint64_t>(std::max<std::int64_t>(sink.waitingEntry().size, 0))));
}

// Hands on every entry whose turn has come, one state's handler at a time, until more bytes are
// needed (an answer that lets the reply go on) or the reply stops. With `replyEnded` nothing more
// comes: every job is waited for.
ReplyAnswer BulkReply::Pump(BulkSink& sink, bool replyEnded) {
    for (;;) {
        ahead_->Dispatch();
        std::optional<ReplyAnswer> answer;
        switch (state_) {
            case State::Ahead:
                answer = OnAhead(sink, replyEnded);
                break;
            case State::HeadInSequence:
                answer = OnHeadInSequence(sink);
                break;
            case State::RestInSequence:
                answer = OnRestInSequence(sink);
                break;
            case State::Idle:
            case State::Stopped:
                return sink.Taken();
        }
        if (answer) {
            return *answer;
        }
    }
}

// Every entry is done: bytes behind the last stream go to the sequence, which refuses them as
// it always did.
std::optional<ReplyAnswer> BulkReply::OnAllDone(BulkSink& sink) {
    if (consumed_ < ahead_->end()) {
        LeaveDeclaredLengths();
        return std::nullopt;
    }
    return sink.Taken();
}

std::optional<ReplyAnswer> BulkReply::OnAhead(BulkSink& sink, bool replyEnded) {
    if (sink.allDone()) {
        return OnAllDone(sink);
    }
    const std::size_t index = sink.waiting();
    if (ahead_->HasJob(index)) {
        if (!replyEnded && !ahead_->JobReady() && !ahead_->Full()) {
            return sink.Taken();
        }
        const auto length = static_cast<std::uint64_t>(sink.waitingEntry().size);
        const BulkEntryDecoder::Decoded decoded = ahead_->TakeJob();
        if (decoded.clean) {
            const ReplyAnswer answer = sink.ApplyDecoded(decoded);
            if (answer.stopped()) {
                // The sequence would not have counted the block that ends the stream.
                sink.CountReceived(ahead_->ReceivedBefore(headStart_ + length - 1));
                return answer;
            }
            ++decodedAhead_;
            headStart_ += length;
            consumed_ = headStart_;
            ahead_->Release(consumed_);
            return std::nullopt;
        }
        // Not where the length says, damaged or too large to hold: the sequence decides, from
        // the stream's first byte.
    } else if (!replyEnded && ahead_->Expects(index)) {
        return sink.Taken();  // its job comes once its whole stream has arrived
    }
    return OnHeadInSequence(sink);
}

std::optional<ReplyAnswer> BulkReply::OnHeadInSequence(BulkSink& sink) {
    if (sink.allDone()) {
        return OnAllDone(sink);
    }
    const std::int64_t declared = sink.waitingEntry().size;
    bool ended = false;
    const ReplyAnswer answer = FeedKept(sink, true, ended);
    if (answer.stopped()) {
        return answer;
    }
    if (!ended) {
        // What the sequence has decoded is not needed again: a long stream is not held whole.
        ahead_->Release(consumed_);
        return answer;
    }
    state_ = State::Ahead;
    if (declared < 0 || consumed_ != headStart_ + static_cast<std::uint64_t>(declared)) {
        LeaveDeclaredLengths();  // the lengths no longer say where streams begin
    }
    headStart_ = consumed_;
    ahead_->Release(consumed_);
    return std::nullopt;
}

ReplyAnswer BulkReply::OnRestInSequence(BulkSink& sink) {
    bool ended = false;
    return FeedKept(sink, false, ended);
}

void BulkReply::LeaveDeclaredLengths() {
    state_ = State::RestInSequence;
    ahead_->StopAhead();
}

// The kept blocks from consumed_ on through the sequence.
ReplyAnswer BulkReply::FeedKept(BulkSink& sink, bool stopAtStreamEnd, bool& streamEnded) {
    for (const BulkEntryDecoder::Block& block : ahead_->blocks()) {
        const std::uint64_t blockEnd = block.start + block.size();
        if (blockEnd <= consumed_) {
            continue;
        }
        if (state_ == State::Ahead) {
            state_ = State::HeadInSequence;
        }
        const BulkSink::Fed fed = sink.FeedInSequence(
            block, static_cast<std::size_t>(consumed_ - block.start), stopAtStreamEnd);
        if (fed.answer.stopped()) {
            return fed.answer;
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
    return sink.Taken();
}

}  // namespace engine
