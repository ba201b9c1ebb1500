#pragma once
// The streaming download pipeline: every downloaded file passes through it as compressed blocks
// of a transfer. Each block is decompressed (bzip2) through a 64 KiB buffer; the output feeds
// the MD5 digest and the entry's temporary file as it passes. When a compressed stream ends the
// digest is compared with the list's, the file replaces its target (one rename) only when the
// digest matches, and the pipeline moves on to the next entry that is not settled. A reply holds
// the compressed files of the entries in their order, back to back.
//
// One fetch is one pipeline run: Start, then any number of transfers whose write callbacks
// forward to Write, in order; the state carries from one transfer to the next, so a transfer
// continues whatever stream the previous one stopped in. Nothing half-written ever stands at a
// target: a file not completed stays a temporary file, which RestartCurrent, Abandon and the
// destructor remove.
//
// Files whose digest matched are put in place a batch at a time (batch_commit.h): at the end of
// the block that completes the fetch's last entry or a large file, before a "Hashes mismatch!"
// or size box, and when the caller calls CommitFinished (before it shows the box of a stop), so
// that many small files cost a few waits for the disk instead of one each. A batch that has grown
// large, and the batch of a reply when the caller calls StartCommit (at the end of each bulk
// reply), is put in place beside the next transfer.
//
// A bulk reply (between BeginBulkReply and EndBulkReply, bulk_reply.h) is cut into the entries'
// streams at the lengths the list declares as it arrives, and its entries decode side by side on
// the run's decoding pool, a whole entry a job, within a bound of memory; the pipeline still
// hands them on, reports them and puts them in place in the entries' order. An entry whose stream
// does not end where its length says is decoded again in sequence from its first byte, and the rest
// of that reply with it, exactly as without decoding ahead: the lengths are hints, the stream's end
// decides.
//
// Write and EndBulkReply answer a ReplyAnswer (reply_answer.h): whether the transfer goes on,
// and when it must stop, why.
//
// Worker thread only. The pipeline touches no control and shows no box itself: it reports what
// happens (file started, bytes received, file done, box to show) to its run observer. A box that
// stops the transfer comes back in the answer (ReplyAnswer::box) for the caller to show with
// ShowBox once it has called CommitFinished.

#include "engine/bz2/stream_decoder.h"
#include "engine/digest/md5_digest.h"
#include "engine/digest/sha256_digest.h"
#include "engine/list/file_entry.h"
#include "engine/net/transfer_speed.h"
#include "engine/pipeline/atomic_file_writer.h"
#include "engine/pipeline/background_commit.h"
#include "engine/pipeline/batch_commit.h"
#include "engine/pipeline/bulk_reply.h"
#include "engine/pipeline/reply_answer.h"
#include "engine/report/pending_report.h"
#include "engine/report/run_observer.h"
#include "engine/run/download_settings.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace engine {

class StreamPipeline : private BulkSink {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::size_t BufferSize = 65536;
    // The most compressed bytes one entry's stream may take: four times what the list declares
    // plus 1 MiB, generous for a file compressed anew, yet a server that keeps sending (or a
    // stream that never ends) is stopped long before it fills the disk. No bound for an entry
    // that declares no size (negative).
    static std::uint64_t StreamByteBound(std::int64_t declared);

    // `settings` (its texts; the rest for the observer), `executor` (whose decoding pool the
    // large streams and the bulk entries decode on, and whose flush pool the batches are flushed
    // on) and `observer` belong to the caller and must outlive the pipeline.
    StreamPipeline(const DownloadSettings& settings, RunExecutor& executor, RunObserver& observer);
    ~StreamPipeline();
    StreamPipeline(const StreamPipeline&) = delete;
    StreamPipeline& operator=(const StreamPipeline&) = delete;

    // The clock of the speed text (tests step it by hand). Default: steady_clock.
    void SetClock(Clock clock);
    // The file name of the running launcher: the first entry of a fetch that bears exactly this
    // path is written to the path followed by ".new". Default: the running executable's name.
    void SetLauncherFileName(const QString& name);
    // A pipeline that carries one entry of a larger fetch that is not that fetch's first: an
    // entry of the launcher's name stays executable but is written at its own path.
    void SetNotFirstOfFetch() { notFirstOfFetch_ = true; }
    // Large streams decode with at most `piecesInFlight` pieces waiting
    // (Bz2StreamDecoder::LimitPiecesInFlight): pipelines that run side by side on the executor's
    // one decoding pool share the memory bound of one. Before Start.
    void LimitPiecesInFlight(std::size_t piecesInFlight) {
        decoder_.LimitPiecesInFlight(piecesInFlight);
    }

    // Begins a fetch at `entries[first]`. `entries` ends with the endMarker, must stay alive and
    // unchanged in size until the fetch ends; a settled entry (File::settled) is
    // skipped. `totalBytes` is what the amount and percent texts count against. The speed is
    // measured from now. Drops whatever a previous fetch left.
    void Start(std::vector<File>& entries, std::size_t first, std::int64_t totalBytes);

    // Takes one block of a reply: Delivered, or why the transfer must stop (a box has been
    // shown, or the reply is text where a stream should begin).
    ReplyAnswer Write(const char* data, std::size_t size);

    // A block of the current entry's stream read back from what an earlier run kept
    // (kept_stream.h): taken as Write takes a reply's, counted in the amounts but not in the
    // speed, which measures the network.
    ReplyAnswer WriteKept(const char* data, std::size_t size);
    // Tells the observer that the current entry goes on after `bytes` kept ones (FileResumed).
    void ReportResumed(std::int64_t bytes);

    // The entry the pipeline waits for (its stream has not ended yet); entries.size() - 1, the
    // endMarker, when every entry is done.
    std::size_t currentIndex() const { return current_; }
    const File& current() const;
    bool atEnd() const;
    // True when the stream of the current entry has begun but not ended: a reply that stops
    // here is incomplete.
    bool insideStream() const;
    // The compressed bytes of the current entry's stream taken so far (0 outside a stream):
    // where a transfer that broke inside the stream resumes.
    std::int64_t streamBytes() const {
        return insideStream() ? static_cast<std::int64_t>(decoder_.totalIn()) : 0;
    }
    // True when the stream of entry `index` (and of every entry before it) has ended.
    bool Delivered(std::size_t index) const { return current_ > index; }

    // Result of the latest decompression call (BZ_DATA_ERROR_MAGIC, -5, after a text reply).
    int bzStatus() const { return bzStatus_; }
    // Compressed bytes taken in this fetch, over all its transfers.
    std::int64_t receivedBytes() const { return receivedBytes_; }
    // A file of this fetch did not have the listed digest, or not the decompressed size the
    // list gives (its target was left as it was).
    bool digestMismatch() const { return digestMismatch_; }
    // The latest block that was text where a compressed stream should begin (a server's
    // answer such as "Missing ..."), read as UTF-8 and made printable (printable_text.h: a box's
    // lines), so that only its start is kept. Kept across fetches; empty until one came.
    const QString& serverReply() const { return serverReply_; }
    // A temporary file is open for the current entry.
    bool fileOpen() const { return writer_.isOpen(); }
    // Files whose streams ended and checked that wait, as temporary files, for CommitFinished.
    std::size_t finishedWaiting() const { return batch_->size() + background_.files(); }

    // The transfer about to begin is a bulk reply that starts with the current entry's stream:
    // its entries may decode ahead. Without effect on one processor, or inside a stream. While
    // the previous bulk reply has not been ended, the new one goes on where it stopped.
    void BeginBulkReply();
    // The bulk reply's transfer has ended (or broken off). With `goOnAt`, a reply that ends
    // exactly where the declared stream of entry `goOnAt` would begin, every entry before it
    // still to be decoded at its declared length, is not ended: GoesOn, and the next reply goes
    // on from there while they decode. Otherwise everything that arrived is decoded and handed
    // on as if it had been decoded in sequence, and the answer is the reply's: the stop of one
    // of its blocks, a stop that handing on brought (the transfer then counts as stopped by its
    // receiver, as it would have during it), or Delivered.
    ReplyAnswer EndBulkReply(std::optional<std::size_t> goOnAt = {});
    // Where the bulk reply stands (bulk_reply.h).
    BulkReply::State bulkState() const { return bulk_.state(); }

    // Entries of this fetch that were decoded ahead and handed on from there.
    std::size_t decodedAhead() const { return bulk_.decodedAhead(); }
    // The most the latest bulk reply held ahead, and its bound (BulkReply::mostHeld).
    std::uint64_t bulkMostHeld() const { return bulk_.mostHeld(); }
    std::uint64_t bulkHeldBound() const { return bulk_.heldBound(); }

    // Puts the files whose streams ended and checked in place, durably. False when one could
    // not be, after its box "Cannot write ..." (files before it are in place).
    bool CommitFinished();
    // Reports the box of a stop (ReplyAnswer::box) to the observer; after CommitFinished.
    void ShowBox(const StopBox& box);
    // Starts putting them in place beside the transfers that follow (background_commit.h),
    // after the batch started before has been put in place: false when that one could not be,
    // after its box (the files that wait are dropped).
    bool StartCommit();

    // The entries from the current one up to `next` came by transfers of their own
    // (concurrent_fetch.h), with `bytes` compressed bytes between them, all in place: the fetch
    // goes on at `next` (reported as begun) and counts those bytes as its own.
    void ContinueAt(std::size_t next, std::int64_t bytes);

    // Drops what arrived of the current entry (its temporary file, digest and stream), so that
    // the next reply delivers it from its first byte. Finished files are put in place.
    void RestartCurrent();
    // Ends the fetch after a failure: the temporary file goes, every target of an unfinished
    // file stays as it was (finished files are put in place).
    void Abandon();

private:
    // What Feed did with one block.
    struct Fed {
        ReplyReason reason = ReplyReason::Delivered;  // else the transfer must stop
        std::size_t end = 0;                          // the block's bytes taken up to here
        bool streamEnded = false;  // the current entry's stream ended at `end` (when asked to stop)
    };
    // Decodes `data[offset, size)` into the current entry and the ones after it, in sequence;
    // with `stopAtStreamEnd` only up to the end of the current entry's stream. Boxes quote the
    // whole block; `receivedBefore` is what the fetch had received before the block.
    Fed Feed(const char* data, std::size_t size, std::size_t offset, bool stopAtStreamEnd,
             std::int64_t receivedBefore);
    ReplyAnswer Take(const char* data, std::size_t size);
    ReplyAnswer Answer(ReplyReason reason) const;
    void DropCurrent();
    void ReportProgress();
    ReplyReason FinishEntry(const Digest& md, bool sha256Matches);
    bool OpenCurrent();
    void ShowWriteFailure(std::size_t produced);
    void StopOversizedStream();
    void BeginFetchReport();
    ReplyReason FinishCurrent();
    bool OutputFits(std::size_t more) const;
    void StopOverlongOutput();
    bool UnpackedSizeMatches();
    void AdvancePastSettled();
    bool BatchFull() const;
    bool Committed(const std::optional<BatchCommit::Failure>& failure);
    bool BackgroundCommitted();
    void StopWithBox(const QString& text, const QString& caption, platform::DialogIcon icon);
    void ShowMismatchBox(const QString& text, const QString& caption);
    QString TargetOf(std::size_t index) const;
    platform::PathInFolder InClientFolder(const QString& path) const;

    // The bulk reply's sink (bulk_reply.h).
    std::size_t waiting() const override { return current_; }
    const File& waitingEntry() const override { return current(); }
    bool allDone() const override { return atEnd(); }
    BulkSink::Fed FeedInSequence(const BulkEntryDecoder::Block& block, std::size_t offset,
                                 bool stopAtStreamEnd) override;
    ReplyAnswer ApplyDecoded(const BulkEntryDecoder::Decoded& decoded) override;
    ReplyAnswer Taken() const override { return Answer(ReplyReason::Delivered); }
    void CountReceived(std::int64_t bytes) override { receivedBytes_ = bytes; }

    const DownloadSettings& settings_;
    RunExecutor& executor_;
    RunObserver& observer_;
    Clock clock_;
    QString launcherFileName_;
    bool notFirstOfFetch_ = false;
    // The client folder, open: the files are named from it (none for the current folder, or
    // when it cannot be opened: then by their whole paths).
    std::shared_ptr<const platform::FolderHandle> clientFolder_;

    std::vector<File>* entries_ = nullptr;
    std::size_t first_ = 0;
    std::size_t current_ = 0;
    std::int64_t totalBytes_ = 0;
    bool started_ = false;  // the fetch's first block has come

    Bz2StreamDecoder decoder_;
    Md5Digest digest_;
    Sha256Digest sha256_;  // only for entries of a signed list
    AtomicFileWriter writer_;
    std::unique_ptr<BatchCommit> batch_;
    BackgroundCommit background_;
    bool commitFailed_ = false;  // a batch could not be put in place: the transfer stops
    std::unique_ptr<char[]> buffer_;

    int bzStatus_ = 0;
    std::int64_t receivedBytes_ = 0;
    std::int64_t keptBytes_ = 0;  // of receivedBytes_, read back from the disk (WriteKept)
    TransferSpeed speed_;
    bool digestMismatch_ = false;
    QString serverReply_;
    std::uint64_t produced_ = 0;  // decompressed bytes of the current entry so far

    // The bulk reply decoded ahead, between BeginBulkReply and EndBulkReply.
    BulkReply bulk_;
    // The answer of the block that stopped the latest reply (since Start or BeginBulkReply).
    std::optional<ReplyAnswer> replyStop_;
    // The box of the stop being answered, until the answer carries it out.
    std::optional<StopBox> stopBox_;
};

// The libcurl write callback of every file transfer; `pipeline` is the StreamPipeline
// (CURLOPT_WRITEDATA). Answers `size * count`, or 0 when StreamPipeline::Write stopped.
std::size_t StreamWriteCallback(char* data, std::size_t size, std::size_t count, void* pipeline);

}  // namespace engine
