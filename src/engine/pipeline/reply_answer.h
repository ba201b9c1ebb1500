#pragma once
// What the streaming pipeline answers for a block of a reply (StreamPipeline::Write) and for the
// end of a bulk reply (StreamPipeline::EndBulkReply): whether the transfer goes on, and when it
// must stop, why. The fetch step decides from this value what comes next.

#include <QString>

#include <cstddef>

namespace engine {

enum class ReplyReason {
    Delivered,        // taken (or handed on): the transfer goes on
    GoesOn,           // a bulk reply that ended exactly where the next batch's streams begin: its
                      // last entries still decode, and the next reply goes on from there
    TextAnswer,       // stopped: text where a stream should begin (the server's answer, `text`)
    DamagedStream,    // stopped: damaged data or bytes behind the last stream (its box shown)
    WriteFailure,     // stopped: a temporary file did not take the bytes (its box shown)
    OversizedStream,  // stopped: a stream ran far past its declared size (its box shown)
    DigestMismatch,   // stopped: an entry unpacks to more than the list gives (its box shown)
    CannotOpen,       // stopped: an entry's temporary file could not be made (its box shown)
    CommitFailed,     // stopped: checked files could not be put in place (its box shown)
    NotTaking,        // stopped: no fetch was started, or this reply was stopped before
};

struct ReplyAnswer {
    ReplyReason reason = ReplyReason::Delivered;
    // The server's answer of a TextAnswer, read as UTF-8; empty otherwise.
    QString text;
    // A file of this fetch did not have the listed digest or unpacked size (its box shown, its
    // target left as it was): the fetch fails once the transfer has ended.
    bool digestMismatch = false;
    // The entry the pipeline waits for (StreamPipeline::currentIndex) when it answered.
    std::size_t waiting = 0;

    bool stopped() const {
        return reason != ReplyReason::Delivered && reason != ReplyReason::GoesOn;
    }
};

}  // namespace engine
