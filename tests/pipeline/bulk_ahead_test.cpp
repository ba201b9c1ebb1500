// A bulk reply decoded ahead (its entries side by side on the pool) against the same reply
// decoded in sequence: for every reply, right or wrong, both give the same files, the same
// events in the same order, the same boxes and the same verdict.
#include "bulk_reply_fixture.h"

#include "engine/bz2/work_pool.h"
#include "engine/pipeline/bulk_entry_decoder.h"

#include <QDir>

#include <functional>
#include <optional>
#include <string>

namespace pipeline_testing {
namespace {

using engine::File;

class BulkAheadTest : public BulkReplyTest {
protected:
    BulkAheadTest() {
        // Forty small entries, some text, some noise, one empty, one of zeros that unpacks
        // past what a job keeps, and one large enough for the block-parallel decoder in
        // sequence (ahead, it decodes whole as the others do).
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

    // Runs the reply ahead and answers how many entries came from decoding ahead.
    std::size_t DecodedAhead(qsizetype blockSize) {
        Run(("r" + std::to_string(next_++)).c_str(), EntriesFor(payloads_), ReplyOf(payloads_),
            blockSize, true);
        return decodedAhead_;
    }
};

TEST_F(BulkAheadTest, EntriesDecodeAheadOnSeveralProcessors) {
    if (engine::WorkPool::LogicalProcessors() < 2) {
        GTEST_SKIP() << "one processor decodes in sequence";
    }
    // All but the one that unpacks past what a job keeps.
    EXPECT_EQ(DecodedAhead(16384), payloads_.size() - 1);
    EXPECT_EQ(DecodedAhead(997), payloads_.size() - 1);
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
        engine::StreamPipeline pipeline(settings_, decoding_, observer);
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
