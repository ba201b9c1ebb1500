#pragma once
// One bulk reply decoded ahead: the reply's blocks are kept from the entry the pipeline waits for
// on, the entries whose whole stream has come decode on the run's decoding pool, each as one job
// (bulk_entry_decoder.h), and the reply hands them on to its sink (the pipeline) in the entries'
// order. Wherever the declared lengths do not hold, the sink's sequence decodes the kept blocks
// itself, exactly as without decoding ahead.
//
// The reply's states, one handler each (Pump):
//   Idle            no reply is decoded ahead: blocks go straight to the sequence
//   Ahead           the waiting entry comes from its job, or waits for its whole stream
//   HeadInSequence  the waiting entry's stream is decoded in sequence from its first byte; at its
//                   end the reply goes back to Ahead, or to RestInSequence when the stream did not
//                   end at its declared length
//   RestInSequence  the reply has left the declared lengths: the rest goes through the sequence
//   Stopped         a block stopped the reply; it takes nothing until the next Begin or Reset
//
// One thread (the pipeline's) calls it; the pool's threads only run the decoding jobs.

#include "engine/list/file_entry.h"
#include "engine/pipeline/bulk_entry_decoder.h"
#include "engine/pipeline/reply_answer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace engine {

class RunExecutor;

// What a bulk reply hands its entries to: the pipeline's sequence and writer.
class BulkSink {
public:
    // What the sequence made of one kept block from an offset on.
    struct Fed {
        ReplyAnswer answer;        // stopped: the reply stops here
        std::size_t end = 0;       // the block's bytes taken up to here
        bool streamEnded = false;  // the waiting entry's stream ended at `end` (when asked to stop)
    };

    // The entry waited for, and whether every entry is done.
    virtual std::size_t waiting() const = 0;
    virtual const File& waitingEntry() const = 0;
    virtual bool allDone() const = 0;
    // `block` from `offset` on through the sequence; with `stopAtStreamEnd` only up to the end of
    // the waiting entry's stream. A stop counts what the sequence would have counted.
    virtual Fed FeedInSequence(const BulkEntryDecoder::Block& block, std::size_t offset,
                               bool stopAtStreamEnd) = 0;
    // The waiting entry from its job's clean result, as the sequence would have written it.
    virtual ReplyAnswer ApplyDecoded(const BulkEntryDecoder::Decoded& decoded) = 0;
    // The answer that lets the reply go on.
    virtual ReplyAnswer Taken() const = 0;
    // After a stop: the fetch counts `bytes` received, as the sequence would have.
    virtual void CountReceived(std::int64_t bytes) = 0;

protected:
    ~BulkSink() = default;
};

class BulkReply {
public:
    enum class State { Idle, Ahead, HeadInSequence, RestInSequence, Stopped };

    // The jobs run on `executor`'s decoding pool; the executor must outlive the reply.
    explicit BulkReply(RunExecutor& executor);
    ~BulkReply();
    BulkReply(const BulkReply&) = delete;
    BulkReply& operator=(const BulkReply&) = delete;

    State state() const { return state_; }
    // Between Begin and End, and not stopped: the reply's blocks go to Take.
    bool decoding() const {
        return state_ == State::Ahead || state_ == State::HeadInSequence ||
               state_ == State::RestInSequence;
    }
    bool stopped() const { return state_ == State::Stopped; }

    // A new fetch: nothing of an earlier one is kept.
    void Reset();
    // A bulk reply that begins with the stream of `entries[first]`; with `ahead` false it goes
    // to the sequence alone (Idle). A reply still decoding goes on instead (nothing changes).
    void Begin(const std::vector<File>* entries, std::size_t first, bool ahead);
    // One block of the reply; `receivedBefore` is what the fetch had received before it. A stop
    // leaves the reply Stopped.
    ReplyAnswer Take(BulkSink& sink, const char* data, std::size_t size,
                     std::int64_t receivedBefore);
    // The reply so far ends exactly where the declared stream of entry `end` would begin (entries
    // ends with the endMarker), and every entry from `waiting` up to it is still to be decoded at
    // its declared length.
    bool EndsAt(const std::vector<File>& entries, std::size_t waiting, std::size_t end) const;
    // Nothing more comes: every job is waited for and everything kept is handed on (an entry cut
    // short goes through the sequence, which judges it as a reply that ended there). The reply
    // is Idle afterwards, or stays Stopped.
    ReplyAnswer End(BulkSink& sink);
    // Drops every kept block and job; a reply decoding becomes Idle, a stopped one stays so.
    void Drop();

    // The compressed bytes of the waiting entry's stream that have come, while Ahead;
    // `sequenceBytes` (the sequence's own count) otherwise.
    std::int64_t WaitingBytes(const BulkSink& sink, std::uint64_t sequenceBytes) const;
    // Entries of this fetch that were handed on from their jobs.
    std::size_t decodedAhead() const { return decodedAhead_; }
    // The most the latest reply decoded ahead has held, and the bound it stays within plus the
    // latest block (BulkEntryDecoder::heldBytes); 0 for both until a reply has been decoded ahead.
    std::uint64_t mostHeld() const { return ahead_ != nullptr ? ahead_->mostHeld() : 0; }
    std::uint64_t heldBound() const { return ahead_ != nullptr ? ahead_->heldBound() : 0; }

private:
    ReplyAnswer Pump(BulkSink& sink, bool replyEnded);
    std::optional<ReplyAnswer> OnAhead(BulkSink& sink, bool replyEnded);
    std::optional<ReplyAnswer> OnHeadInSequence(BulkSink& sink);
    ReplyAnswer OnRestInSequence(BulkSink& sink);
    std::optional<ReplyAnswer> OnAllDone(BulkSink& sink);
    ReplyAnswer FeedKept(BulkSink& sink, bool stopAtStreamEnd, bool& streamEnded);
    void LeaveDeclaredLengths();

    RunExecutor& executor_;
    std::unique_ptr<BulkEntryDecoder> ahead_;  // made with the first reply decoded ahead
    State state_ = State::Idle;
    std::uint64_t headStart_ = 0;  // reply position where the waiting entry's stream begins
    std::uint64_t consumed_ = 0;   // reply position up to which the sequence has decoded
    std::size_t decodedAhead_ = 0;
};

}  // namespace engine
