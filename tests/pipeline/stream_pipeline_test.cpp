// The download pipeline: bzip2 streams of several entries back to back, in blocks cut anywhere,
// written through temporary files that replace their targets only when complete and correct.
#include "pipeline_fixture.h"

#include "engine/report/pending_report.h"
#include "support/folder_snapshot.h"
#include "support/qt_printers.h"
#include "support/terminal_text.h"

#include <QDir>
#include <QFile>

#include <bzlib.h>

#include <sys/stat.h>

#include <functional>

namespace pipeline_testing {
namespace {

using engine::File;
using platform::DialogIcon;

// Builds a reply from bzip2 streams, hands it to a pipeline in chosen pieces, and checks the
// files, boxes and window state that result. A test usually prepares the folder or changes
// payloads_, calls StartFetch, then Feed or FeedAll, whose answers are the bytes taken from a
// block, or 0 for a refused one. The pipeline keeps its state between calls of Feed, so a test can
// break a reply and go on with another; StartFetch begins anew. Entries name their paths with
// backslashes, and Native turns these into the slashes needed to read the written files back.
QString Native(const QString& path) {
    QString p = path;
    return p.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

class StreamPipelineTest : public PipelineTest {
protected:
    StreamPipelineTest() {
        QDir().mkpath(QStringLiteral("Data"));
        // A file of several output buffers, one that inflates a few bytes into much more than
        // a buffer (the decoder holds output after taking its last input), and an empty one.
        payloads_ = {
            MakePayload(QStringLiteral("Data\\noise.bin"), RandomBytes(200000, 1), 1),
            MakePayload(QStringLiteral("Data\\zeros.bin"), QByteArray(1500000, '\0')),
            MakePayload(QStringLiteral("Data\\empty.bin"), QByteArray()),
        };
        // Holds only the streams, no paths. A test that changes a payload's path can keep this
        // reply, while one that changes the streams must build it again.
        reply_ = ReplyOf(payloads_);
    }

    // Made from payloads_ at each call, so a changed path takes effect with the next
    // StartFetch(Entries()).
    std::vector<File> Entries() const { return EntriesFor(payloads_); }

    // Offsets where one stream ends and the next begins.
    std::vector<qsizetype> Boundaries() const {
        std::vector<qsizetype> ends;
        qsizetype at = 0;
        // The end of the last stream is left out, since Feed ends a block there anyway. Streams of
        // 100, 40 and 14 bytes would give 100 and 140.
        for (std::size_t i = 0; i + 1 < payloads_.size(); ++i) {
            at += payloads_[i].stream.size();
            ends.push_back(at);
        }
        return ends;
    }

    // Fits only a fetch that took the whole of reply_ from its first entry and showed no box,
    // because the received bytes must equal the reply's size. Call it before the files are removed
    // or the pipeline is reset.
    void ExpectAllWritten() {
        for (const Payload& p : payloads_) {
            SCOPED_TRACE(p.path.toStdString());
            EXPECT_EQ(Read(Native(p.path)), p.content);
        }
        EXPECT_TRUE(pipeline_->atEnd());
        EXPECT_FALSE(pipeline_->fileOpen());
        EXPECT_FALSE(pipeline_->digestMismatch());
        EXPECT_EQ(pipeline_->receivedBytes(), reply_.size());
        EXPECT_EQ(TempFiles(), QStringList());
        EXPECT_TRUE(Boxes().empty());
    }

    std::vector<Payload> payloads_;
    QByteArray reply_;
};

TEST_F(StreamPipelineTest, WritesEveryEntryWhereverTheBlocksAreCut) {
    const std::vector<qsizetype> b = Boundaries();
    struct Row {
        const char* name;
        std::vector<qsizetype> splits;
    };
    // Splits must ascend and lie inside the reply. A bzip2 stream opens with four bytes, "BZh" and
    // a level digit, so 1 and 3 cut that header while 4 ends right after it. With {b[0] - 7, b[1]
    // - 2} the middle block holds the last 7 bytes of the first stream and all but the last 2 of
    // the second.
    const Row rows[] = {
        {"one block", {}},
        {"at every stream boundary", b},
        {"one byte before and after each boundary", {b[0] - 1, b[0] + 1, b[1] - 1, b[1] + 1}},
        {"inside the first stream", {1, 3, 4, 10, 5000}},
        {"a block holding the end of one stream and the start of the next", {b[0] - 7, b[1] - 2}},
        {"only the stream header in the first block", {4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartFetch(Entries());
        const std::vector<std::size_t> answers = Feed(reply_, row.splits);
        // Feed stops at a refused block, so a full count of answers means that no block before the
        // last was refused. It also keeps the index into splits below in step with the blocks.
        ASSERT_EQ(answers.size(), row.splits.size() + 1);
        qsizetype from = 0;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            // Each block must be taken whole. For the split {4} the answers are 4 and the reply's
            // size minus 4.
            const qsizetype end = i < row.splits.size() ? row.splits[i] : reply_.size();
            EXPECT_EQ(answers[i], static_cast<std::size_t>(end - from)) << "block " << i;
            from = end;
        }
        ExpectAllWritten();
        for (const Payload& p : payloads_) {
            // Without this the next row could find the right content left over from this one.
            QFile::remove(Native(p.path));
        }
    }
}

TEST_F(StreamPipelineTest, SmallReplyInTwoBlocksAtEverySplitAndByteByByte) {
    payloads_ = {MakePayload(QStringLiteral("a.txt"), "alpha"),
                 MakePayload(QStringLiteral("Data\\b.txt"), "beta beta"),
                 MakePayload(QStringLiteral("c.txt"), "gamma")};
    // The constructor's reply belongs to the payloads just replaced, and ExpectAllWritten compares
    // the received bytes with this one.
    reply_.clear();
    for (const Payload& p : payloads_) {
        reply_ += p.stream;
    }
    // From 1 to size - 1, so neither of the two blocks is empty.
    for (qsizetype split = 1; split < reply_.size(); ++split) {
        SCOPED_TRACE(split);
        StartFetch(Entries());
        Feed(reply_, {split});
        ExpectAllWritten();
    }
    std::vector<qsizetype> everyByte;
    // A reply of n bytes gets n - 1 splits, which makes n blocks of one byte.
    for (qsizetype i = 1; i < reply_.size(); ++i) {
        everyByte.push_back(i);
    }
    StartFetch(Entries());
    Feed(reply_, everyByte);
    ExpectAllWritten();
}

TEST_F(StreamPipelineTest, ReplacesOldContentAndKeepsTheTargetsMode) {
    Put(QStringLiteral("Data/noise.bin"), "old");
    // Differs from the 0644 expected of a file without a predecessor, so the check below can tell
    // a kept mode from a default one.
    ASSERT_EQ(::chmod("Data/noise.bin", 0755), 0);
    StartFetch(Entries());
    FeedAll(reply_);
    ExpectAllWritten();
    struct stat st {};
    ASSERT_EQ(::stat("Data/noise.bin", &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat("Data/zeros.bin", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(StreamPipelineTest, SkipsSettledEntriesBetweenFetchedOnes) {
    Put(QStringLiteral("Data/settled.bin"), "keep me");
    std::vector<File> entries = Entries();
    File settled(false, false, QStringLiteral("Data\\settled.bin"),
                 "00000000000000000000000000000000", 7, 1);
    settled.settled = true;
    // Both go in at index 1, giving noise, settled, settled, zeros, empty: the pipeline has to
    // pass two in a row. The reply has no stream for them, so if one were not skipped, the stream
    // of zeros.bin would land in settled.bin.
    entries.insert(entries.begin() + 1, settled);
    entries.insert(entries.begin() + 1, settled);
    StartFetch(entries);
    Feed(reply_, Boundaries());
    ExpectAllWritten();
    EXPECT_EQ(Read(QStringLiteral("Data/settled.bin")), "keep me");
}

TEST_F(StreamPipelineTest, LastStreamEndingAtABlockEndLeavesNothingOpen) {
    StartFetch(Entries());
    // Ends exactly where the last stream begins, so the pipeline has moved on to an entry of which
    // it has not seen a byte.
    const QByteArray head = reply_.left(reply_.size() - payloads_.back().stream.size());
    Feed(head, {});
    EXPECT_EQ(pipeline_->currentIndex(), 2u);
    EXPECT_TRUE(pipeline_->fileOpen());  // the next entry's file is made at the stream end
    // An open file and a begun stream are separate states. Only the second says that a reply
    // stopped too early.
    EXPECT_FALSE(pipeline_->insideStream());
    const QByteArray last = payloads_.back().stream;
    EXPECT_EQ(Feed(last, {}).back(), static_cast<std::size_t>(last.size()));
    // Entries 0 to 2 are done, which leaves the index on the endMarker that StartFetch appended.
    EXPECT_EQ(pipeline_->currentIndex(), 3u);
    ExpectAllWritten();
    EXPECT_EQ(pipeline_->bzStatus(), BZ_STREAM_END);
}

TEST_F(StreamPipelineTest, BytesAfterTheLastStreamStopTheTransfer) {
    StartFetch(Entries());
    // The end of the last stream and the extra bytes share one block, so the pipeline meets the
    // surplus with part of the block already used.
    const QByteArray tail = payloads_.back().stream + "tail";
    Feed(reply_.left(reply_.size() - payloads_.back().stream.size()), {});
    // The answer is 0 for the whole block, although its first part completed a file. That file is
    // still put in place, as the loop below checks.
    EXPECT_EQ(Feed(tail, {}).back(), 0u);
    for (const Payload& p : payloads_) {
        EXPECT_EQ(Read(Native(p.path)), p.content);
    }
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "BZ_Error: -2");
    // The block, as one printable line.
    EXPECT_TRUE(boxes[0].text.startsWith(QLatin1String("BZh"))) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith(QLatin1String("tail"))) << boxes[0].text.toStdString();
    // The raw block contains control bytes, for instance in bzip2's end-of-stream mark, so this
    // holds only if they were replaced for the box.
    EXPECT_EQ(testing_support::UnprintableIn(boxes[0].text.toUtf8()), QString());
    EXPECT_EQ(boxes[0].icon, DialogIcon::None);
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(StreamPipelineTest, DamagedStreamShowsTheErrorAndKeepsTheOldFile) {
    Put(QStringLiteral("Data/noise.bin"), "old");
    QByteArray damaged = reply_;
    // Offset 100 lies well past the four header bytes, so the data still begins as a bzip2 stream
    // and is not taken for a text reply. XOR with a nonzero value is certain to change the byte.
    // Which bzlib error follows depends on where the damage shows, hence the check of the
    // caption's beginning only.
    damaged[100] = static_cast<char>(damaged[100] ^ 0x55);
    StartFetch(Entries());
    EXPECT_EQ(FeedAll(damaged), 0u);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].caption.startsWith("BZ_Error: -")) << boxes[0].caption.toStdString();
    EXPECT_EQ(Read(QStringLiteral("Data/noise.bin")), "old");
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(StreamPipelineTest, TextWhereAStreamShouldBeginIsKeptForTheFetchStep) {
    Put(QStringLiteral("Data/noise.bin"), "old");
    const testing_support::FolderSnapshot before = testing_support::Snapshot(dir_.path());
    // Starts with 'M' where a stream must start with 'B', so bzlib answers BZ_DATA_ERROR_MAGIC.
    // That sets a server's message apart from a damaged stream, which does show a box.
    const QByteArray missing = "Missing Data\\noise.bin.bz2";
    struct Row {
        const char* name;
        std::size_t waitingAfter;  // entries delivered before the text
    };
    for (const Row& row : {Row{"first entry", 0}, Row{"after two entries", 2}}) {
        SCOPED_TRACE(row.name);
        StartFetch(Entries());
        QByteArray head;
        for (std::size_t i = 0; i < row.waitingAfter; ++i) {
            head += payloads_[i].stream;
        }
        if (!head.isEmpty()) {
            Feed(head, {});
        }
        EXPECT_EQ(FeedAll(missing), 0u);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(pipeline_->serverReply(), QString::fromLatin1(missing));
        EXPECT_EQ(pipeline_->bzStatus(), BZ_DATA_ERROR_MAGIC);
        EXPECT_EQ(pipeline_->currentIndex(), row.waitingAfter);
        // The refused text is not counted: 0 bytes in the first row, the length of two streams in
        // the second.
        EXPECT_EQ(pipeline_->receivedBytes(), head.size());
        // In the second row two targets have been replaced by now, so only the first row can
        // compare with the snapshot.
        if (row.waitingAfter == 0) {
            EXPECT_EQ(testing_support::Describe(before, testing_support::Snapshot(dir_.path())),
                      QString());
        }
        // Asked again from the waiting entry, the new reply continues it.
        QByteArray rest;
        // No StartFetch here: the same pipeline goes on, so the new reply must begin with the
        // stream of the entry at currentIndex.
        for (std::size_t i = row.waitingAfter; i < payloads_.size(); ++i) {
            rest += payloads_[i].stream;
        }
        // A cut after "BZh" splits the new stream's header, so recognising it must not depend on
        // what was left of the refused text.
        Feed(rest, {3});
        for (const Payload& p : payloads_) {
            EXPECT_EQ(Read(Native(p.path)), p.content);
        }
        EXPECT_TRUE(pipeline_->atEnd());
        EXPECT_EQ(TempFiles(), QStringList());
    }
}

TEST_F(StreamPipelineTest, ReplyEndingInsideAStreamLeavesTheOldFileAndNoTemporaryFile) {
    Put(QStringLiteral("Data/noise.bin"), "old noise");
    Put(QStringLiteral("Data/zeros.bin"), "old zeros");
    const testing_support::FolderSnapshot before = testing_support::Snapshot(dir_.path());
    StartFetch(Entries());
    // Half of the first stream: its entry has data in a temporary file but is not delivered, so
    // the index stays at 0.
    Feed(reply_.left(payloads_[0].stream.size() / 2), {});
    EXPECT_TRUE(pipeline_->insideStream());
    EXPECT_FALSE(pipeline_->Delivered(0));
    EXPECT_EQ(pipeline_->currentIndex(), 0u);
    pipeline_->Abandon();
    EXPECT_EQ(testing_support::Describe(before, testing_support::Snapshot(dir_.path())), QString());

    // A broken reply for the second entry, then the whole entry asked again.
    StartFetch(Entries());
    // All of the first stream and 40 bytes of the second, so entry 0 is delivered and entry 1 is
    // broken off.
    Feed(reply_.left(payloads_[0].stream.size() + 40), {});
    EXPECT_TRUE(pipeline_->insideStream());
    EXPECT_TRUE(pipeline_->Delivered(0));
    EXPECT_FALSE(pipeline_->Delivered(1));
    // Drops what arrived of entry 1 and keeps the index there. Bytes fed next must therefore start
    // at the beginning of its stream, which is why the reply resumes at the first stream's length
    // and not 40 bytes later.
    pipeline_->RestartCurrent();
    EXPECT_FALSE(pipeline_->insideStream());
    EXPECT_EQ(Read(QStringLiteral("Data/zeros.bin")), "old zeros");
    EXPECT_EQ(TempFiles(), QStringList());
    Feed(reply_.mid(payloads_[0].stream.size()), {});
    for (const Payload& p : payloads_) {
        EXPECT_EQ(Read(Native(p.path)), p.content);
    }
    EXPECT_EQ(TempFiles(), QStringList());

    // A pipeline that goes away mid-stream leaves nothing behind either.
    Put(QStringLiteral("Data/noise.bin"), "old noise");
    StartFetch(Entries());
    Feed(reply_.left(1000), {});
    // Destroyed without Abandon, so the cleanup has to come from the pipeline's own destruction.
    pipeline_.reset();
    EXPECT_EQ(Read(QStringLiteral("Data/noise.bin")), "old noise");
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(StreamPipelineTest, DigestMismatchKeepsTheTargetAndGoesOn) {
    // Looks for temporary files while a box is up: the box may wait long, or the process be
    // killed before it is answered.
    struct TempFilesAtBox : platform::DialogService {
        // A local struct cannot call the fixture's TempFiles by itself, so the test hands it in as
        // a function.
        std::function<QStringList()> temps;
        platform::DialogService* next = nullptr;
        QStringList seen;
        platform::DialogAnswer Show(const platform::DialogRequest& request) override {
            // Looks before passing the request on, so it sees the folder as it is while the box
            // would be waiting. Forwarding to dialogs_ keeps Boxes() working.
            seen += temps();
            return next->Show(request);
        }
    } atBox;
    atBox.temps = [this] { return TempFiles(); };
    atBox.next = &dialogs_;
    // Declared after atBox and so destroyed before it, which keeps the installed service alive for
    // as long as this scope lasts.
    const platform::ScopedDialogService scope(atBox);

    Put(QStringLiteral("Data/noise.bin"), "old noise");
    std::vector<File> entries = Entries();
    // One flipped bit makes the expected digest wrong while the stream stays intact, so decoding
    // succeeds and only the comparison fails.
    entries[0].hash[0] ^= 1;
    StartFetch(entries);
    // Unlike a damaged stream, a mismatch does not refuse the block: the entry is given up and the
    // two after it are written.
    EXPECT_EQ(FeedAll(reply_), static_cast<std::size_t>(reply_.size()));
    EXPECT_TRUE(pipeline_->digestMismatch());
    // An empty list would also result if no box came up; the count of one box below rules that
    // out.
    EXPECT_EQ(atBox.seen, QStringList()) << "the unverified download outlived its box";
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Hashes mismatch!");
    EXPECT_EQ(boxes[0].caption, "Data\\noise.bin");
    EXPECT_EQ(boxes[0].icon, DialogIcon::Error);
    EXPECT_EQ(Read(QStringLiteral("Data/noise.bin")), "old noise");
    EXPECT_EQ(Read(QStringLiteral("Data/zeros.bin")), payloads_[1].content);
    EXPECT_EQ(Read(QStringLiteral("Data/empty.bin")), payloads_[2].content);
    EXPECT_TRUE(pipeline_->atEnd());
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(StreamPipelineTest, TheLaunchersOwnFileGoesBesideIt) {
    Put(QStringLiteral("launcher.bin"), "running");
    // The mode of the running file must carry over to the file beside it, though that one is new
    // under its name.
    ASSERT_EQ(::chmod("launcher.bin", 0755), 0);
    const Payload self = MakePayload(QStringLiteral("launcher.bin"), "new launcher");
    StartFetch({EntryFor(self)});
    FeedAll(self.stream);
    EXPECT_EQ(Read(QStringLiteral("launcher.bin")), "running");
    EXPECT_EQ(Read(QStringLiteral("launcher.bin.new")), "new launcher");
    struct stat st {};
    ASSERT_EQ(::stat("launcher.bin.new", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // it must be able to start
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(StreamPipelineTest, TargetsThatCannotBeMadeOrReplacedStopTheTransfer) {
    // A box names the file and the system's reason, with the error number as caption; text 13
    // ("FILE IN USE!") is kept for a running game, which the run looks for before it fetches.
    // The first entry's folder is missing.
    payloads_[0].path = QStringLiteral("Gone\\noise.bin");
    StartFetch(Entries());
    // The whole reply is one block, refused because the first target cannot be made.
    EXPECT_EQ(FeedAll(reply_), 0u);
    auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot write Gone\\noise.bin: No such file or directory");
    // The system's error number, here ENOENT.
    EXPECT_EQ(boxes[0].caption, "2");
    EXPECT_EQ(boxes[0].icon, DialogIcon::Error);

    // A later entry's folder is missing: the same box for it.
    dialogs_.clear();
    payloads_[0].path = QStringLiteral("Data\\noise.bin");
    payloads_[1].path = QStringLiteral("Gone\\zeros.bin");
    StartFetch(Entries());
    // Again 0 for the whole block, although the first entry in it was complete; its file is in
    // place all the same.
    EXPECT_EQ(FeedAll(reply_), 0u);
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot write Gone\\zeros.bin: No such file or directory");
    EXPECT_EQ(boxes[0].caption, "2");
    EXPECT_EQ(boxes[0].icon, DialogIcon::Error);
    EXPECT_EQ(Read(QStringLiteral("Data/noise.bin")), payloads_[0].content);

    // A target that is a folder with something in it cannot be replaced.
    dialogs_.clear();
    payloads_[1].path = QStringLiteral("Data\\zeros.bin");
    // The path of the target is now a folder that is not empty, so the download itself can be
    // decoded and the failure comes from putting it in place. The caption 21 is EISDIR on Linux.
    QDir().mkpath(QStringLiteral("Data/zeros.bin/inside"));
    StartFetch(Entries());
    EXPECT_EQ(FeedAll(reply_), 0u);
    boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot write Data\\zeros.bin: Is a directory");
    EXPECT_EQ(boxes[0].caption, "21");
    EXPECT_EQ(boxes[0].icon, DialogIcon::Error);
    EXPECT_TRUE(QFileInfo(QStringLiteral("Data/zeros.bin/inside")).isDir());
    EXPECT_EQ(TempFiles(), QStringList());
}

// A reply's batch goes in place beside the next reply; when it cannot, the next point that needs
// the files in place (StartCommit again, or CommitFinished) shows the box and fails, the files
// of the batch before the failing one are in place, and the next reply's files are dropped.
TEST_F(StreamPipelineTest, ABatchPutInPlaceBesideTheNextReplyFailsAtTheNextWait) {
    for (const bool finishWithStart : {true, false}) {
        SCOPED_TRACE(finishWithStart ? "StartCommit" : "CommitFinished");
        dialogs_.clear();
        // Clears what the round before left, noise.bin above all, so that finding it later proves
        // this round wrote it. The next line makes Data again along with the folder that blocks
        // zeros.bin.
        QDir(QStringLiteral("Data")).removeRecursively();
        QDir().mkpath(QStringLiteral("Data/zeros.bin/inside"));
        StartFetch(Entries());
        const qsizetype firstReply = payloads_[0].stream.size() + payloads_[1].stream.size();
        Feed(reply_.left(firstReply), {});
        EXPECT_EQ(pipeline_->currentIndex(), 2u);
        EXPECT_TRUE(pipeline_->StartCommit());  // the failure is not known yet
        // The next reply breaks inside the last stream: the fetch is not over.
        Feed(reply_.mid(firstReply, 5), {});
        EXPECT_FALSE(finishWithStart ? pipeline_->StartCommit() : pipeline_->CommitFinished());
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Cannot write Data\\zeros.bin: Is a directory");
        pipeline_->Abandon();
        // The failure was already shown at the wait, and Abandon must not show it a second time.
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Read(QStringLiteral("Data/noise.bin")), payloads_[0].content);
        EXPECT_TRUE(QFileInfo(QStringLiteral("Data/zeros.bin/inside")).isDir());
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("Data/empty.bin")));
        EXPECT_EQ(TempFiles(), QStringList());
    }
}

TEST_F(StreamPipelineTest, ReportsProgressAfterEveryBlockAndTheSpeedOnceASecond) {
    StartFetch(Entries(), 0, 3000000);
    const qsizetype first = 5000;
    Feed(reply_.left(first), {});
    EXPECT_EQ(window_.status.Tag(), -4);
    EXPECT_EQ(window_.status.Text(), "Downloading Data\\noise.bin");
    EXPECT_TRUE(window_.download.Visible());
    EXPECT_TRUE(window_.speed.Visible());
    // The bars count compressed bytes as they arrive, so their maximum is the stream's length and
    // not that of the content.
    EXPECT_EQ(window_.fileBar.Max(), payloads_[0].stream.size());
    EXPECT_EQ(window_.fileBar.Position(), first);
    EXPECT_EQ(window_.totalBar.Position(), first);
    // 5000 of 3000000 bytes is under 0.2 percent, which both texts show as 0.
    EXPECT_EQ(window_.download.Text(), "0 MB / 3 MB");
    EXPECT_EQ(window_.percent.Text(), "0%");
    EXPECT_EQ(window_.speed.Text(), "");

    // Within the first second the speed text stays; after it, the rate of that interval.
    now_ += std::chrono::milliseconds(900);
    // One block with the end of the first stream and 10 bytes of the second. The file bar starts
    // over for the new entry and stands at 10, while the total bar goes on to the sum.
    const qsizetype second = payloads_[0].stream.size() + 10;
    Feed(reply_.mid(first, second - first), {});
    EXPECT_EQ(window_.speed.Text(), "");
    EXPECT_EQ(window_.status.Text(), "Downloading Data\\zeros.bin");
    EXPECT_EQ(window_.fileBar.Max(), payloads_[1].stream.size());
    EXPECT_EQ(window_.fileBar.Position(), 10);
    EXPECT_EQ(window_.totalBar.Position(), second);

    now_ += std::chrono::milliseconds(1100);  // 2 s since the start
    Feed(reply_.mid(second, 20), {});
    // No speed was shown before, so the interval reaches back to the start: all second + 20 bytes
    // over 0.9 + 1.1 = 2 seconds.
    EXPECT_EQ(window_.speed.Text(), engine::SpeedText(static_cast<double>(second + 20) / 2.0));

    now_ += std::chrono::milliseconds(500);
    Feed(reply_.mid(second + 20, 30), {});
    // Half a second after the latest speed the text must not change, but the 30 bytes still count
    // towards the next interval.
    EXPECT_EQ(window_.speed.Text(), engine::SpeedText(static_cast<double>(second + 20) / 2.0));
    now_ += std::chrono::milliseconds(1500);  // 2 s since the latest speed
    const QByteArray rest = reply_.mid(second + 50);
    Feed(rest, {});
    // The interval is 0.5 + 1.5 = 2 seconds and begins at the latest speed, so it covers the 30
    // bytes fed in between and the rest, not the bytes already measured.
    EXPECT_EQ(window_.speed.Text(), engine::SpeedText(static_cast<double>(30 + rest.size()) / 2.0));
    EXPECT_EQ(window_.totalBar.Position(), reply_.size());
    // The taskbar follows the total bar, against its maximum.
    ASSERT_FALSE(window_.taskbarObject.values.empty());
    EXPECT_EQ(window_.taskbarObject.values.back(),
              std::make_pair(static_cast<std::uint64_t>(reply_.size()),
                             static_cast<std::uint64_t>(window_.totalBar.Max())));
    EXPECT_EQ(window_.check.offThread, 0);
    EXPECT_EQ(window_.percent.Text(), engine::PercentText(reply_.size(), 3000000));
    EXPECT_EQ(window_.download.Text(), engine::StreamAmountText(reply_.size(), 3000000));
}

}  // namespace
}  // namespace pipeline_testing
