// A bulk reply decoded ahead (its entries side by side on the pool) against the same reply
// decoded in sequence: for every reply, right or wrong, both give the same files, the same
// events in the same order, the same boxes and the same verdict.
#include "pipeline_fixture.h"

#include "engine/bz2/work_pool.h"
#include "engine/pipeline/bulk_entry_decoder.h"
#include "engine/report/run_observer.h"
#include "platform/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace pipeline_testing {
namespace {

using engine::File;

// Every event that says what the user sees, as one line each.
class RecordingObserver : public engine::RunObserver {
public:
    void FileStarted(const File& entry, bool firstOfFetch) override {
        events.push_back("started " + entry.path.toStdString() + (firstOfFetch ? " first" : ""));
    }
    void FileDone(const File& entry) override {
        events.push_back("done " + entry.path.toStdString());
    }
    void BoxToShow(const QString& text, const QString& caption,
                   platform::DialogIcon icon) override {
        // A box may quote a block of the reply: its digest stands for it.
        const QByteArray bytes = text.toUtf8();
        const std::string shown =
            bytes.size() <= 200
                ? bytes.toStdString()
                : QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
        events.push_back("box " + caption.toStdString() + ": " + shown + " (" +
                         std::to_string(static_cast<int>(icon)) + ")");
    }
    void BytesReceived(const engine::TransferProgress& progress) override {
        lastFetchBytes = progress.fetchBytes;
    }
    std::vector<std::string> events;
    std::int64_t lastFetchBytes = 0;
};

// What one run of a reply through the pipeline left.
struct Outcome {
    bool stopped = false;
    std::size_t waiting = 0;
    bool mismatch = false;
    int bzStatus = 0;
    QString serverReply;
    std::int64_t received = 0;
    std::vector<std::string> events;
    std::map<QString, QByteArray> files;  // what the folder holds afterwards

    bool operator==(const Outcome&) const = default;
};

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

struct Row {
    const char* name;
    // Changes the entries (as the list declares them) and the reply (as the server sends it).
    std::function<void(std::vector<File>&, QByteArray&)> change;
};

class BulkAheadTest : public PipelineTest {
protected:
    BulkAheadTest() {
        // Forty small entries, some text, some noise, one empty, one of zeros that unpacks
        // past what a job keeps, and one large enough for the block-parallel decoder.
        for (int i = 0; i < 40; ++i) {
            const QString path = QStringLiteral("Data\\f%1.bin").arg(i);
            QByteArray content;
            if (i % 3 == 0) {
                content = RandomBytes(3000 + i * 701, static_cast<unsigned>(i));
            } else if (i == 7) {
                content = QByteArray();
            } else if (i == 20) {
                content = QByteArray(
                    static_cast<qsizetype>(engine::BulkEntryDecoder::OutputCap) + 100000, '\0');
            } else {
                content = QByteArray("line of text ").repeated(50 + i * 37);
            }
            payloads_.push_back(MakePayload(path, content, 1 + i % 9));
        }
        payloads_.insert(payloads_.begin() + 30, MakePayload(QStringLiteral("Data\\large.bin"),
                                                             RandomBytes(1300000, 99), 1));
    }

    // The reply through a fresh pipeline in a folder of its own, in `blockSize` blocks.
    // With `goOnAt`, the reply comes as two transfers, the second beginning with that entry's
    // stream; decoding ahead, the first is not ended: the second goes on where it stopped, as
    // the fetch step does when a reply brought exactly its batch.
    Outcome Run(const char* folder, std::vector<File> entries, const QByteArray& reply,
                qsizetype blockSize, bool ahead, std::optional<std::size_t> goOnAt = {}) {
        QDir(dir_.path()).mkpath(QString::fromLatin1(folder) + QStringLiteral("/Data"));
        QDir::setCurrent(dir_.path() + QLatin1Char('/') + QString::fromLatin1(folder));
        entries.push_back(engine::endMarker);
        RecordingObserver observer;
        Outcome outcome;
        {
            engine::StreamPipeline pipeline(settings_, executor_, observer);
            pipeline.SetLauncherFileName(QStringLiteral("launcher.bin"));
            pipeline.Start(entries, 0, 0);
            engine::ReplyAnswer written;  // of the latest block
            if (ahead) {
                pipeline.BeginBulkReply();
            }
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
            std::optional<engine::StopBox> box = written.box;
            if (ahead) {
                const engine::ReplyAnswer ended = pipeline.EndBulkReply();
                if (outcome.stopped) {
                    EXPECT_EQ(ended.reason, written.reason) << "a reply is stopped once";
                }
                outcome.stopped = outcome.stopped || ended.stopped();
                box = ended.box;
            }
            // As the fetch step does: the finished files go in place, then the stop's box shows.
            if (box && pipeline.CommitFinished()) {
                pipeline.ShowBox(*box);
            }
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

    void Compare(const Row& row, qsizetype blockSize) {
        std::vector<File> entries = EntriesFor(payloads_);
        QByteArray reply = ReplyOf(payloads_);
        row.change(entries, reply);
        const std::string where =
            std::string(row.name) + ", blocks of " + std::to_string(blockSize);
        SCOPED_TRACE(where);
        const std::string tag = std::to_string(next_++);
        const Outcome sequence = Run(("s" + tag).c_str(), entries, reply, blockSize, false);
        const Outcome ahead = Run(("a" + tag).c_str(), entries, reply, blockSize, true);
        EXPECT_EQ(ahead, sequence);
    }

    // Runs the reply ahead and answers how many entries came from decoding ahead.
    std::size_t DecodedAhead(qsizetype blockSize) {
        Run(("r" + std::to_string(next_++)).c_str(), EntriesFor(payloads_), ReplyOf(payloads_),
            blockSize, true);
        return decodedAhead_;
    }

    qsizetype Start(int index) const {
        qsizetype at = 0;
        for (int i = 0; i < index; ++i) {
            at += payloads_[static_cast<std::size_t>(i)].stream.size();
        }
        return at;
    }

    std::vector<Payload> payloads_;
    int next_ = 0;
    std::size_t decodedAhead_ = 0;  // of the latest run
};

TEST_F(BulkAheadTest, SmallEntriesDecodeAheadOnSeveralProcessors) {
    if (engine::WorkPool::LogicalProcessors() < 2) {
        GTEST_SKIP() << "one processor decodes in sequence";
    }
    // All but the large entry and the one that unpacks past what a job keeps.
    EXPECT_EQ(DecodedAhead(16384), payloads_.size() - 2);
    EXPECT_EQ(DecodedAhead(997), payloads_.size() - 2);
}

// A refusal in the first reply's last entries can be found only once the next reply goes on:
// the outcome is still the sequence's.
TEST_F(BulkAheadTest, AReplyThatGoesOnGivesWhatTheSequenceGives) {
    const Row rows[] = {
        {"sizes as sent", [](std::vector<File>&, QByteArray&) {}},
        {"the first reply's last entry damaged",
         [this](std::vector<File>&, QByteArray& r) {
             const qsizetype at = Start(19) + payloads_[19].stream.size() - 40;
             r[at] = static_cast<char>(r[at] ^ 0x10);
         }},
        {"the first reply's last entry with a wrong digest",
         [](std::vector<File>& e, QByteArray&) { e[19].hash[0] ^= 1; }},
        {"the second reply cut inside an entry",
         [this](std::vector<File>&, QByteArray& r) { r = r.left(Start(25) + 200); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<File> entries = EntriesFor(payloads_);
        QByteArray reply = ReplyOf(payloads_);
        row.change(entries, reply);
        const std::string tag = std::to_string(next_++);
        // The sequence gets the same blocks: boxes quote the block they met.
        const Outcome sequence = Run(("s" + tag).c_str(), entries, reply, 16384, false, 20);
        const Outcome twoReplies = Run(("a" + tag).c_str(), entries, reply, 16384, true, 20);
        EXPECT_EQ(twoReplies, sequence);
    }
}

TEST_F(BulkAheadTest, GivesWhatTheSequenceGivesForEveryReply) {
    const Row rows[] = {
        {"sizes as sent", [](std::vector<File>&, QByteArray&) {}},
        {"one declared size too short", [](std::vector<File>& e, QByteArray&) { e[5].size -= 17; }},
        {"one declared size too long", [](std::vector<File>& e, QByteArray&) { e[5].size += 17; }},
        {"every declared size wrong",
         [](std::vector<File>& e, QByteArray&) {
             for (std::size_t i = 0; i < e.size(); ++i) {
                 e[i].size += (i % 2 == 0 ? 3 : -3);
             }
         }},
        {"the large entry's size wrong",
         [](std::vector<File>& e, QByteArray&) { e[30].size -= 1000; }},
        {"an unknown size", [](std::vector<File>& e, QByteArray&) { e[9].size = -1; }},
        {"a text answer instead of an entry",
         [this](std::vector<File>&, QByteArray& r) {
             r = r.left(Start(12)) + "Missing Data/f12.bin.bz2";
         }},
        {"a damaged entry",
         [this](std::vector<File>&, QByteArray& r) {
             const qsizetype at = Start(14) + payloads_[14].stream.size() / 2;
             r[at] = static_cast<char>(r[at] ^ 0x10);
         }},
        {"a wrong digest", [](std::vector<File>& e, QByteArray&) { e[3].hash[0] ^= 1; }},
        {"a wrong SHA-256",
         [this](std::vector<File>& e, QByteArray&) {
             for (std::size_t i = 0; i < e.size(); ++i) {
                 const QByteArray& c = payloads_[i].content;
                 e[i].sha256 = engine::Sha256Of(c.constData(), static_cast<std::size_t>(c.size()));
             }
             (*e[17].sha256)[4] ^= 1;
         }},
        {"unpacks past its declared size",
         [](std::vector<File>& e, QByteArray&) { e[4].unpackedSize = 100; }},
        {"declared sizes unpacked",
         [this](std::vector<File>& e, QByteArray&) {
             for (std::size_t i = 0; i < e.size(); ++i) {
                 e[i].unpackedSize = payloads_[i].content.size();
             }
         }},
        {"a settled entry between",
         [this](std::vector<File>& e, QByteArray& r) {
             e[10].settled = true;
             r = r.left(Start(10)) + r.mid(Start(11));
         }},
        {"cut inside an entry",
         [this](std::vector<File>&, QByteArray& r) { r = r.left(Start(25) + 200); }},
        {"cut between entries",
         [this](std::vector<File>&, QByteArray& r) { r = r.left(Start(25)); }},
        {"a stream far longer than declared",
         [](std::vector<File>& e, QByteArray&) { e[30].size = 10; }},
        {"bytes after the last stream", [](std::vector<File>&, QByteArray& r) { r += "trailing"; }},
        {"the next entry's stream inside a short size",
         [this](std::vector<File>& e, QByteArray& r) {
             // Entry 2's size reaches into entry 3: the job of 2 sees more than one stream.
             e[2].size += payloads_[3].stream.size();
             (void)r;
         }},
    };
    for (const Row& row : rows) {
        for (const qsizetype blockSize : {qsizetype{16384}, qsizetype{997}}) {
            Compare(row, blockSize);
        }
    }
}

// The bulk reply's states and the answers of its blocks and of its end, for the ways a reply
// ends: where the next batch begins, off the declared lengths, with a text answer, inside a
// stream, with a refusal that only its end can find, and stopped by one of its blocks.
TEST_F(BulkAheadTest, EachWayAReplyEndsHasItsAnswer) {
    if (engine::WorkPool::LogicalProcessors() < 2) {
        GTEST_SKIP() << "one processor decodes in sequence";
    }
    using engine::ReplyReason;
    using State = engine::BulkReply::State;
    struct StateRow {
        const char* name;
        std::function<void(std::vector<File>&, QByteArray&)> change;
        std::optional<std::size_t> goOnAt;  // the next batch's first entry
        ReplyReason lastWrite;              // the answer to the reply's last block
        State beforeEnd;
        ReplyReason end;  // EndBulkReply's answer
        State afterEnd;
        std::optional<std::size_t> waiting;  // the entry waited for after the end
        const char* text;  // how a text answer ends (it quotes the whole block it began in)
    };
    const std::size_t all = payloads_.size();  // the end marker: every entry done
    const StateRow rows[] = {
        {"ends exactly where the next batch begins",
         [this](std::vector<File>&, QByteArray& r) { r = r.left(Start(20)); },
         20,
         ReplyReason::Delivered,
         State::Ahead,
         ReplyReason::GoesOn,
         State::Ahead,
         {},
         ""},
        {"leaves the declared lengths",
         [](std::vector<File>& e, QByteArray&) { e[0].size = -1; },
         {},
         ReplyReason::Delivered,
         State::RestInSequence,
         ReplyReason::Delivered,
         State::Idle,
         all,
         ""},
        {"a text answer at a stream start",
         [this](std::vector<File>&, QByteArray& r) {
             r = r.left(Start(12)) + "Missing Data/f12.bin.bz2";
         },
         {},
         ReplyReason::Delivered,
         State::Ahead,
         ReplyReason::TextAnswer,
         State::Idle,
         12,
         "Missing Data/f12.bin.bz2"},
        {"stops inside a stream",
         [this](std::vector<File>&, QByteArray& r) { r = r.left(Start(15) + 100); },
         {},
         ReplyReason::Delivered,
         State::Ahead,
         ReplyReason::Delivered,
         State::Idle,
         15,
         ""},
        {"a refusal found at the end",
         [this](std::vector<File>& e, QByteArray& r) {
             r = r.left(Start(20));
             const qsizetype at = Start(19) + payloads_[19].stream.size() / 2;
             r[at] = static_cast<char>(r[at] ^ 0x10);
             e[19].size += 17;  // its job waits for bytes that never come
         },
         {},
         ReplyReason::Delivered,
         State::Ahead,
         ReplyReason::DamagedStream,
         State::Idle,
         19,
         ""},
        {"stopped by one of its blocks",
         [this](std::vector<File>& e, QByteArray& r) {
             e[0].size = -1;  // decoded in sequence from the first block on
             const qsizetype at = payloads_[0].stream.size() / 2;
             r[at] = static_cast<char>(r[at] ^ 0x10);
         },
         {},
         ReplyReason::DamagedStream,
         State::Stopped,
         ReplyReason::DamagedStream,
         State::Stopped,
         0,
         ""},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<File> entries = EntriesFor(payloads_);
        QByteArray reply = ReplyOf(payloads_);
        row.change(entries, reply);
        entries.push_back(engine::endMarker);
        const QString folder = QStringLiteral("states%1").arg(next_++);
        QDir(dir_.path()).mkpath(folder + QStringLiteral("/Data"));
        QDir::setCurrent(dir_.path() + QLatin1Char('/') + folder);
        RecordingObserver observer;
        engine::StreamPipeline pipeline(settings_, executor_, observer);
        pipeline.SetLauncherFileName(QStringLiteral("launcher.bin"));
        pipeline.Start(entries, 0, 0);
        pipeline.BeginBulkReply();
        EXPECT_EQ(pipeline.bulkState(), State::Ahead);
        engine::ReplyAnswer written;
        for (qsizetype at = 0; at < reply.size() && !written.stopped(); at += 16384) {
            const QByteArray block = reply.mid(at, 16384);
            written = pipeline.Write(block.data(), static_cast<std::size_t>(block.size()));
        }
        EXPECT_EQ(written.reason, row.lastWrite);
        EXPECT_EQ(pipeline.bulkState(), row.beforeEnd);
        const engine::ReplyAnswer ended = pipeline.EndBulkReply(row.goOnAt);
        EXPECT_EQ(ended.reason, row.end);
        if (row.end == ReplyReason::TextAnswer) {
            // The answer alone: it begins where the stream should have.
            EXPECT_EQ(ended.text, QString::fromLatin1(row.text));
        } else {
            EXPECT_TRUE(ended.text.isEmpty());
        }
        EXPECT_FALSE(ended.digestMismatch);
        EXPECT_EQ(pipeline.bulkState(), row.afterEnd);
        if (row.waiting) {
            EXPECT_EQ(ended.waiting, *row.waiting);
            EXPECT_EQ(pipeline.currentIndex(), *row.waiting);
        }
        if (row.end == ReplyReason::GoesOn) {
            // Ended for good, the entries still decoding are handed on.
            const engine::ReplyAnswer rest = pipeline.EndBulkReply();
            EXPECT_EQ(rest.reason, ReplyReason::Delivered);
            EXPECT_EQ(rest.waiting, *row.goOnAt);
            EXPECT_EQ(pipeline.bulkState(), State::Idle);
        }
        pipeline.Abandon();
    }
}

}  // namespace
}  // namespace pipeline_testing
