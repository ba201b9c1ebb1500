/*
 * Feeds a bulk reply block by block to a new pipeline and gathers what it left into an Outcome, so
 * that two runs can be compared as plain values. Each run makes its own folder the working
 * directory; the folder is read back only once the pipeline is gone, so files it removes or leaves
 * behind on its way out count too. Decoding ahead and in sequence share one path through the code,
 * differing only in how the reply is opened and ended.
 */
#include "bulk_reply_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <utility>

namespace pipeline_testing {

namespace {

using engine::File;

// Keys keep the iterator's relative form, such as "./Data/game.bin", so folders of different names
// compare equal. Hidden files are listed as well, so that a leftover one shows as a difference.
std::map<QString, QByteArray> FolderFiles() {
    std::map<QString, QByteArray> files;
    QDirIterator it(QStringLiteral("."), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files[path] = file.readAll();
    }
    return files;
}

}  // namespace

void RecordingObserver::FileStarted(const File& entry, bool firstOfFetch) {
    events.push_back("started " + entry.path.toStdString() + (firstOfFetch ? " first" : ""));
}

// Tests pick these lines out by their "done " prefix, so its wording is part of what they rely on.
void RecordingObserver::FileDone(const File& entry) {
    events.push_back("done " + entry.path.toStdString());
}

void RecordingObserver::BoxToShow(const QString& text, const QString& caption,
                                  platform::DialogIcon icon) {
    // A box may quote a block of the reply: its digest stands for it.
    const QByteArray bytes = text.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 200 are kept as they are, 201 become 32 hex
    // digits.
    const std::string shown =
        bytes.size() <= 200
            ? bytes.toStdString()
            : QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
    events.push_back("box " + caption.toStdString() + ": " + shown + " (" +
                     std::to_string(static_cast<int>(icon)) + ")");
}

// GoogleTest calls this when a comparison fails. Files show only their sizes, so outcomes that
// differ merely in content of equal length print alike.
void PrintTo(const Outcome& o, std::ostream* out) {
    *out << "stopped " << o.stopped << ", waiting " << o.waiting << ", mismatch " << o.mismatch
         << ", bz " << o.bzStatus << ", received " << o.received << ", reply \""
         << o.serverReply.left(80).toStdString() << "\"\n";
    for (const std::string& e : o.events) {
        *out << "  " << e << "\n";
    }
    for (const auto& [path, content] : o.files) {
        *out << "  file " << path.toStdString() << " (" << content.size() << " bytes)\n";
    }
}

Outcome BulkReplyTest::Run(const char* folder, std::vector<File> entries, const QByteArray& reply,
                           qsizetype blockSize, bool ahead, std::optional<std::size_t> goOnAt) {
    QDir(dir_.path()).mkpath(QString::fromLatin1(folder) + QStringLiteral("/Data"));
    QDir::setCurrent(dir_.path() + QLatin1Char('/') + QString::fromLatin1(folder));
    // The list was taken by value, so the marker reaches this run's copy and not the caller's.
    entries.push_back(engine::endMarker);
    RecordingObserver observer;
    Outcome outcome;
    // A run in sequence never sets the most held; without the reset it would show the previous
    // run's.
    mostHeld_ = 0;
    heldBound_ = 0;
    {
        engine::StreamPipeline pipeline(settings_, decoding_, observer);
        pipeline.SetLauncherFileName(QStringLiteral("launcher.bin"));
        pipeline.Start(entries, 0, 0);
        engine::ReplyAnswer written;  // of the latest block
        if (ahead) {
            pipeline.BeginBulkReply();
        }
        // Without goOnAt the second range is empty. With a split at 40000 and blocks of 16384, the
        // first range ends in a block of 7232, so no block spans both transfers.
        const qsizetype split = goOnAt ? Start(static_cast<int>(*goOnAt)) : reply.size();
        for (const auto& [from, to] : {std::pair{qsizetype{0}, split}, {split, reply.size()}}) {
            if (from == split && goOnAt && ahead && !outcome.stopped) {
                EXPECT_EQ(pipeline.EndBulkReply(*goOnAt).reason, engine::ReplyReason::GoesOn);
                pipeline.BeginBulkReply();
            }
            for (qsizetype at = from; at < to && !outcome.stopped; at += blockSize) {
                const QByteArray block = reply.mid(at, std::min(blockSize, to - at));
                written = pipeline.Write(block.data(), static_cast<std::size_t>(block.size()));
                outcome.stopped = written.stopped();
            }
        }
        heldBound_ = pipeline.bulkHeldBound();
        std::optional<engine::StopBox> box = written.box;
        if (ahead) {
            // Ending the reply can stop a run whose writes all passed, so the box comes from this
            // answer rather than from the last block's.
            const engine::ReplyAnswer ended = pipeline.EndBulkReply();
            if (outcome.stopped) {
                EXPECT_EQ(ended.reason, written.reason) << "a reply is stopped once";
            }
            outcome.stopped = outcome.stopped || ended.stopped();
            box = ended.box;
            mostHeld_ = pipeline.bulkMostHeld();
        }
        // As the fetch step does: the finished files go in place, then the stop's box shows.
        if (box && pipeline.CommitFinished()) {
            pipeline.ShowBox(*box);
        }
        // The verdict is read before Abandon, while the pipeline still stands where the reply left
        // it.
        outcome.waiting = pipeline.currentIndex();
        outcome.mismatch = pipeline.digestMismatch();
        outcome.bzStatus = pipeline.bzStatus();
        outcome.serverReply = pipeline.serverReply();
        outcome.received = pipeline.receivedBytes();
        decodedAhead_ = pipeline.decodedAhead();
        pipeline.Abandon();
    }
    outcome.events = observer.events;
    outcome.files = FolderFiles();
    return outcome;
}

void BulkReplyTest::Compare(const Row& row, qsizetype blockSize) {
    std::vector<File> entries = Entries();
    QByteArray reply = ReplyOf(payloads_);
    // The change sees the list without its end marker, and payloads_ stays as it was, so Start
    // keeps giving offsets in the unchanged reply.
    row.change(entries, reply);
    SCOPED_TRACE(std::string(row.name) + ", blocks of " + std::to_string(blockSize));
    const std::string tag = std::to_string(next_++);
    const Outcome sequence = Run(("s" + tag).c_str(), entries, reply, blockSize, false);
    const Outcome ahead = Run(("a" + tag).c_str(), entries, reply, blockSize, true);
    EXPECT_EQ(ahead, sequence);
}

// Streams of 10, 20 and 30 bytes give 30 for index 2. An index equal to the payload count gives
// the reply's whole length; a larger one would read past the vector.
qsizetype BulkReplyTest::Start(int index) const {
    qsizetype at = 0;
    for (int i = 0; i < index; ++i) {
        at += payloads_[static_cast<std::size_t>(i)].stream.size();
    }
    return at;
}

}  // namespace pipeline_testing
