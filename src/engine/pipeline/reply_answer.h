#pragma once
// What the streaming pipeline answers for a block of a reply (StreamPipeline::Write) and for the
// end of a bulk reply (StreamPipeline::EndBulkReply): whether the transfer goes on, and when it
// must stop, why. The fetch step decides from this value what comes next.

#include "platform/dialogs.h"

#include <QString>

#include <cstddef>
#include <optional>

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

// The box of a stop, not shown yet: whoever ran the transfer puts the files finished before it in
// place (StreamPipeline::CommitFinished) and only then shows it (StreamPipeline::ShowBox), so
// that every box comes after those files are in place; when they cannot be, the commit's own box
// is the one shown.
struct StopBox {
    QString text;
    QString caption;
    platform::DialogIcon icon = platform::DialogIcon::None;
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
    // The box of a stop that has one (all but TextAnswer, CommitFailed and NotTaking).
    std::optional<StopBox> box;

    bool stopped() const {
        return reason != ReplyReason::Delivered && reason != ReplyReason::GoesOn;
    }
};

}  // namespace engine
