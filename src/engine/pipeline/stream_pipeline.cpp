#include "engine/pipeline/stream_pipeline.h"

#include "engine/list/entry_path.h"
#include "engine/net/fetch_plan.h"
#include "engine/report/printable_text.h"
#include "engine/report/report_observer.h"
#include "engine/report/run_status.h"
#include "engine/report/texts.h"
#include "engine/run/game_command.h"
#include "platform/dialogs.h"
#include "platform/process.h"

#include <bzlib.h>

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

QString Caption(int error) {
    return QString::number(error);
}

// A file that cannot be written is named with the system's reason: text 13 ("FILE IN USE!") is
// kept for a game that is running, which the run looks for before it fetches.
QString CannotWriteText(const QString& path, int error) {
    return QStringLiteral("Cannot write %1: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

StreamPipeline::StreamPipeline(const DownloadSettings& settings, RunExecutor& executor,
                               RunObserver& observer)
    : settings_(settings),
      executor_(executor),
      observer_(observer),
      clock_([] { return std::chrono::steady_clock::now(); }),
      launcherFileName_(QFileInfo(platform::RunningExecutablePath()).fileName()),
      decoder_(executor),
      batch_(std::make_unique<BatchCommit>(executor)),
      background_(executor),
      buffer_(std::make_unique<char[]>(BufferSize)),
      bulk_(executor) {}

StreamPipeline::~StreamPipeline() {
    Abandon();
}

std::uint64_t StreamPipeline::StreamByteBound(std::int64_t declared) {
    if (declared < 0) {
        return UINT64_MAX;
    }
    const auto size = static_cast<std::uint64_t>(declared);
    return size > (UINT64_MAX - (1u << 20)) / 4 ? UINT64_MAX : size * 4 + (1u << 20);
}

void StreamPipeline::SetClock(Clock clock) {
    clock_ = std::move(clock);
}

void StreamPipeline::SetLauncherFileName(const QString& name) {
    launcherFileName_ = name;
}

void StreamPipeline::Start(std::vector<File>& entries, std::size_t first, std::int64_t totalBytes) {
    Abandon();
    bulk_.Reset();
    replyStop_.reset();
    stopBox_.reset();
    if (!settings_.folder.isEmpty() && clientFolder_ == nullptr) {
        auto folder = std::make_shared<platform::FolderHandle>(
            platform::FolderHandle::Open(settings_.folder));
        if (folder->valid()) {
            clientFolder_ = std::move(folder);
        }
    }
    entries_ = &entries;
    first_ = first;
    current_ = first;
    totalBytes_ = totalBytes;
    started_ = false;
    receivedBytes_ = 0;
    keptBytes_ = 0;
    digestMismatch_ = false;
    commitFailed_ = false;
    speed_.Start(clock_());
    observer_.FetchStarted(totalBytes);
}

const File& StreamPipeline::current() const {
    if (entries_ == nullptr || current_ >= entries_->size()) {
        return endMarker;
    }
    return (*entries_)[current_];
}

bool StreamPipeline::atEnd() const {
    return current().size == 0;
}

bool StreamPipeline::insideStream() const {
    return decoder_.active() && decoder_.totalIn() > 0;
}

QString StreamPipeline::TargetOf(std::size_t index) const {
    const QString& path = (*entries_)[index].path;
    // The running executable is never written over while it runs; the self-update puts the
    // ".new" file in its place.
    if (index == first_ && !notFirstOfFetch_ && path == launcherFileName_) {
        return path + QStringLiteral(".new");
    }
    return path;
}

platform::PathInFolder StreamPipeline::InClientFolder(const QString& path) const {
    if (clientFolder_ == nullptr || path.startsWith(QLatin1Char('/'))) {
        return InFolder(settings_.folder, path);
    }
    return {clientFolder_, path};
}

bool StreamPipeline::OpenCurrent() {
    const QString target = TargetOf(current_);
    const QString modeFrom = target == current().path ? QString() : current().path;
    const QString& folder = settings_.folder;
    const int error = writer_.Open(
        InClientFolder(target), modeFrom.isEmpty() ? QString() : InFolder(folder, modeFrom),
        IsGameProgram(current().path, settings_.gamePath) || current().path == launcherFileName_);
    if (error != 0) {
        StopWithBox(CannotWriteText(target, error), Caption(error), platform::DialogIcon::Error);
        return false;
    }
    digest_.Start();
    sha256_.StartFor(current().sha256);
    decoder_.Start(current().size);
    produced_ = 0;
    return true;
}

void StreamPipeline::BeginFetchReport() {
    observer_.FileStarted(current(), true);
    speed_.ForgetBytes();
    digestMismatch_ = false;
}

ReplyAnswer StreamPipeline::Answer(ReplyReason reason) const {
    ReplyAnswer answer;
    answer.reason = reason;
    if (reason == ReplyReason::TextAnswer) {
        answer.text = serverReply_;
    }
    answer.digestMismatch = digestMismatch_;
    answer.waiting = current_;
    if (answer.stopped()) {
        answer.box = stopBox_;
    }
    return answer;
}

ReplyAnswer StreamPipeline::Write(const char* data, std::size_t size) {
    const ReplyAnswer answer = Take(data, size);
    stopBox_.reset();  // carried out by the answer
    if (answer.stopped() && !replyStop_) {
        replyStop_ = answer;
    }
    return answer;
}

ReplyAnswer StreamPipeline::WriteKept(const char* data, std::size_t size) {
    // Counted before the block is taken, so that the progress it reports leaves it out of the
    // speed.
    keptBytes_ += static_cast<std::int64_t>(size);
    const std::int64_t before = receivedBytes_;
    const ReplyAnswer answer = Write(data, size);
    keptBytes_ -= static_cast<std::int64_t>(size) - (receivedBytes_ - before);
    return answer;
}

void StreamPipeline::ReportResumed(std::int64_t bytes) {
    observer_.FileResumed(current(), bytes);
}

ReplyAnswer StreamPipeline::Take(const char* data, std::size_t size) {
    if (entries_ == nullptr || commitFailed_ || bulk_.stopped()) {
        return Answer(ReplyReason::NotTaking);
    }
    if (!started_) {
        started_ = true;
        BeginFetchReport();
    }
    if (bulk_.decoding()) {
        const ReplyAnswer answer = bulk_.Take(*this, data, size, receivedBytes_);
        if (!answer.stopped()) {
            ReportProgress();
        }
        return answer;
    }
    // After a restart the entry's file is made again when its bytes come.
    if (!atEnd() && !writer_.isOpen() && !OpenCurrent()) {
        return Answer(ReplyReason::CannotOpen);
    }
    const Fed fed = Feed(data, size, 0, false, receivedBytes_);
    if (fed.reason != ReplyReason::Delivered) {
        return Answer(fed.reason);
    }
    receivedBytes_ += static_cast<std::int64_t>(size);
    ReportProgress();
    return Answer(ReplyReason::Delivered);
}

StreamPipeline::Fed StreamPipeline::Feed(const char* data, std::size_t size, std::size_t offset,
                                         bool stopAtStreamEnd, std::int64_t receivedBefore) {
    const auto stop = [&offset](ReplyReason reason) { return Fed{reason, offset, false}; };
    // The sequential decoder may hold output (and a damaged block behind it) after the input is
    // used up: a full buffer means it has more to give, so the block's verdict comes with this
    // block, not only when the reply ends. The parallel decoder hands pending output on with the
    // next block instead of waiting for its pool here.
    bool outputPending = false;
    while (offset < size || outputPending) {
        const std::size_t offsetBefore = offset;
        const Bz2Decoder::Step step =
            decoder_.Decompress(data + offset, size - offset, buffer_.get(), BufferSize);
        bzStatus_ = step.status;
        offset += step.consumed;
        outputPending =
            step.status == BZ_OK && step.produced == BufferSize && decoder_.sequential();
        switch (step.status) {
            case BZ_OK:
            case BZ_STREAM_END: {
                if (!OutputFits(step.produced)) {
                    StopOverlongOutput();
                    return stop(ReplyReason::DigestMismatch);
                }
                produced_ += step.produced;
                digest_.Update(buffer_.get(), step.produced);
                sha256_.Update(buffer_.get(), step.produced);
                if (!writer_.Write(buffer_.get(), step.produced)) {
                    ShowWriteFailure(step.produced);
                    return stop(ReplyReason::WriteFailure);
                }
                if (step.status == BZ_STREAM_END) {
                    if (const ReplyReason finished = FinishCurrent();
                        finished != ReplyReason::Delivered) {
                        return stop(finished);
                    }
                    if (commitFailed_) {
                        return stop(ReplyReason::CommitFailed);
                    }
                    if (stopAtStreamEnd) {
                        return Fed{ReplyReason::Delivered, offset, true};
                    }
                } else if (decoder_.totalIn() > StreamByteBound(current().size)) {
                    StopOversizedStream();
                    return stop(ReplyReason::OversizedStream);
                }
                break;
            }
            case BZ_DATA_ERROR_MAGIC:
                // Text where a stream should begin: the server's answer for this entry. Nothing
                // of the entry has been written yet; its empty file goes until a reply brings
                // it. The fetch step decides whether to ask again. The answer begins where the
                // stream should have; what the block held before it was the entries before.
                serverReply_ =
                    Printable(QByteArrayView(data + offsetBefore,
                                             static_cast<qsizetype>(size - offsetBefore)),
                              BoxText);
                DropCurrent();
                receivedBytes_ = receivedBefore + static_cast<std::int64_t>(offsetBefore);
                return stop(ReplyReason::TextAnswer);
            default:
                // Damaged data, or bytes behind the last entry's stream (the ended stream answers
                // BZ_PARAM_ERROR). Their start, as one line, is what the box can tell of them.
                writer_.Abandon();
                decoder_.End();
                StopWithBox(Printable(QByteArrayView(data, static_cast<qsizetype>(size)), OneLine),
                            QStringLiteral("BZ_Error: ") + QString::number(step.status),
                            platform::DialogIcon::None);
                return stop(ReplyReason::DamagedStream);
        }
    }
    return Fed{ReplyReason::Delivered, size, false};
}

// The temporary file did not take a piece of `produced` bytes: it goes, and the box says so.
void StreamPipeline::ShowWriteFailure(std::size_t produced) {
    const int error = writer_.error();
    writer_.Abandon();
    decoder_.End();
    StopWithBox(
        QStringLiteral("n = 0, sizeof(buffer) - strm.avail_out = ") + QString::number(produced),
        Caption(error), platform::DialogIcon::Error);
}

// The entry's stream has run far past the size the list declares: the reply is not that file.
void StreamPipeline::StopOversizedStream() {
    writer_.Abandon();
    decoder_.End();
    StopWithBox(current().path + QStringLiteral(": the server sent more than %1 compressed "
                                                "bytes for a file of %2 bytes; the "
                                                "download was stopped.")
                                     .arg(StreamByteBound(current().size))
                                     .arg(current().size),
                QStringLiteral("Error"), platform::DialogIcon::Error);
}

// An entry whose list gives its decompressed size never writes more than that: a small
// compressed stream can unpack to far more than any disk holds.
bool StreamPipeline::OutputFits(std::size_t more) const {
    const std::int64_t declared = current().unpackedSize;
    return declared < 0 || produced_ + more <= static_cast<std::uint64_t>(declared);
}

// Handled as a wrong digest: the target keeps what it had and the caller fails the fetch. The
// stream stops here, since going on would only unpack more.
void StreamPipeline::StopOverlongOutput() {
    writer_.Abandon();
    decoder_.End();
    digestMismatch_ = true;
    StopWithBox(QStringLiteral("Size mismatch! The file unpacks to more than the %1 "
                               "bytes the list gives.")
                    .arg(current().unpackedSize),
                current().path, platform::DialogIcon::Error);
}

bool StreamPipeline::UnpackedSizeMatches() {
    const std::int64_t declared = current().unpackedSize;
    if (declared < 0 || produced_ == static_cast<std::uint64_t>(declared)) {
        return true;
    }
    ShowMismatchBox(
        QStringLiteral("Size mismatch! The file unpacks to %1 bytes; the list gives %2.")
            .arg(produced_)
            .arg(declared),
        current().path);
    return false;
}

ReplyReason StreamPipeline::FinishCurrent() {
    const Digest md = digest_.Finish();
    const bool sha256Matches = sha256_.Matches();
    return FinishEntry(md, sha256Matches);
}

// The current entry's stream has ended with `md` (and a SHA-256 that matched or not): Delivered
// when the fetch goes on.
ReplyReason StreamPipeline::FinishEntry(const Digest& md, bool sha256Matches) {
    decoder_.End();
    if (!UnpackedSizeMatches()) {
        digestMismatch_ = true;
        writer_.Abandon();
    } else if (md != current().hash || !sha256Matches) {
        // The target keeps what it had; the fetch goes on and is failed by its caller. The
        // unverified bytes go before the box, which may wait long (or be killed) unanswered.
        writer_.Abandon();
        // A signed list's SHA-256 counts as much as MD5; the box says which one failed.
        ShowMismatchBox(md != current().hash ? QStringLiteral("Hashes mismatch!")
                                             : QStringLiteral("Hashes mismatch! (SHA-256)"),
                        current().path);
        digestMismatch_ = true;
    } else if (const int error = writer_.CommitInto(*batch_, produced_); error != 0) {
        StopWithBox(CannotWriteText(ShownPath(settings_.folder, writer_.target()), error),
                    Caption(error), platform::DialogIcon::Error);
        return ReplyReason::WriteFailure;
    } else {
        observer_.FileDone(current());
        // A large file, fetched alone, goes at once.
        if (IsSingleFetch(current()) ? !CommitFinished() : BatchFull() && !StartCommit()) {
            return ReplyReason::CommitFailed;
        }
    }
    AdvancePastSettled();
    if (atEnd()) {
        return CommitFinished() ? ReplyReason::Delivered : ReplyReason::CommitFailed;
    }
    if (!OpenCurrent()) {
        return ReplyReason::CannotOpen;
    }
    observer_.FileStarted(current(), false);
    return ReplyReason::Delivered;
}

// A batch is put in place before it takes long to flush, and so that a killed run loses little.
bool StreamPipeline::BatchFull() const {
    constexpr std::size_t MostFiles = 4096;
    constexpr std::uint64_t MostBytes = 32u << 20;
    return batch_->size() >= MostFiles || batch_->pendingBytes() >= MostBytes;
}

bool StreamPipeline::Committed(const std::optional<BatchCommit::Failure>& failure) {
    if (!failure) {
        return true;
    }
    commitFailed_ = true;
    observer_.BoxToShow(
        CannotWriteText(ShownPath(settings_.folder, failure->target), failure->error),
        Caption(failure->error), platform::DialogIcon::Error);
    return false;
}

// The batch put in place in the background is: when it could not be, the files waiting after it
// go too.
bool StreamPipeline::BackgroundCommitted() {
    if (Committed(background_.Wait())) {
        return true;
    }
    batch_->Drop();
    return false;
}

bool StreamPipeline::CommitFinished() {
    return BackgroundCommitted() && Committed(batch_->Commit());
}

bool StreamPipeline::StartCommit() {
    if (!BackgroundCommitted()) {
        return false;
    }
    if (batch_->size() > 0) {
        background_.Start(batch_);
    }
    return true;
}

// The box of a stop goes back with the answer: the caller puts the finished files in place
// first (reply_answer.h).
void StreamPipeline::StopWithBox(const QString& text, const QString& caption,
                                 platform::DialogIcon icon) {
    stopBox_ = StopBox{text, caption, icon};
}

// A file that failed its digest or size does not stop the reply: its box is shown now, after the
// files finished before it are in place, as when each went at once; when they cannot be, the
// commit's box is the one shown.
void StreamPipeline::ShowMismatchBox(const QString& text, const QString& caption) {
    if (CommitFinished()) {
        observer_.BoxToShow(text, caption, platform::DialogIcon::Error);
    }
}

void StreamPipeline::ShowBox(const StopBox& box) {
    observer_.BoxToShow(box.text, box.caption, box.icon);
}

void StreamPipeline::AdvancePastSettled() {
    const std::size_t last = entries_->size() - 1;
    do {
        ++current_;
    } while (current_ < last && (*entries_)[current_].settled);
}

void StreamPipeline::ReportProgress() {
    TransferProgress progress;
    progress.fetchBytes = receivedBytes_;
    progress.fileBytes = bulk_.decoding() ? bulk_.WaitingBytes(*this, decoder_.totalIn())
                                          : static_cast<std::int64_t>(decoder_.totalIn());
    progress.totalBytes = totalBytes_;
    progress.keptBytes = keptBytes_;
    progress.bytesPerSecond = speed_.Interval(receivedBytes_ - keptBytes_, clock_());
    observer_.BytesReceived(progress);
}

void StreamPipeline::ContinueAt(std::size_t next, std::int64_t bytes) {
    writer_.Abandon();
    decoder_.End();
    current_ = next;
    receivedBytes_ += bytes;
    started_ = true;
    if (!atEnd()) {
        observer_.FileStarted(current(), false);
    }
}

void StreamPipeline::DropCurrent() {
    writer_.Abandon();
    decoder_.End();
    CommitFinished();
}

void StreamPipeline::RestartCurrent() {
    bulk_.Drop();
    DropCurrent();
}

void StreamPipeline::Abandon() {
    bulk_.Drop();
    DropCurrent();
}

std::size_t StreamWriteCallback(char* data, std::size_t size, std::size_t count, void* pipeline) {
    const std::size_t bytes = size * count;
    return static_cast<StreamPipeline*>(pipeline)->Write(data, bytes).stopped() ? 0 : bytes;
}

// --- Bulk replies ---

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
    const Fed fed = Feed(block.data(), block.size(), offset, stopAtStreamEnd, block.receivedBefore);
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
