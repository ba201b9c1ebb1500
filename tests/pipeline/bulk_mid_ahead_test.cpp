// Bulk entries of a few MiB, each a job of its own on the pool beside the small ones: they are
// handed on in the list's order, an entry whose stream does not end at its declared length is
// decoded again from its first byte in sequence, what the reply holds ahead stays within its
// bound however much the server sends and whatever lengths the list declares, and a fetch
// stopped mid-way leaves only whole files that were handed on.
#include "bulk_reply_fixture.h"

#include "engine/net/fetch_plan.h"
#include "engine/pipeline/bulk_entry_decoder.h"

#include <QDir>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace pipeline_testing {
namespace {

using engine::File;

// Content that compresses as game data does: 64 KiB pieces, `noisy` of every eight of them
// noise and the others words of a small vocabulary.
QByteArray GameData(qsizetype size, int noisy, unsigned seed) {
    static const char* const Words[] = {
        "sword ",  "shield ", "potion ", "gold ", "map\n",  "dragon ", "castle ", "arrow ",
        "scroll ", "key\n",   "armor ",  "ring ", "torch ", "rope ",   "bread ",  "coin\n"};
    constexpr qsizetype Piece = 65536;
    std::mt19937 random(seed);
    QByteArray data;
    data.reserve(size + Piece);
    for (int piece = 0; data.size() < size; ++piece) {
        if (piece % 8 < noisy) {
            data += RandomBytes(Piece, seed * 1000 + static_cast<unsigned>(piece));
            continue;
        }
        const qsizetype end = data.size() + Piece;
        while (data.size() < end) {
            data += Words[random() % 16];
        }
    }
    data.truncate(size);
    return data;
}

// Mid-size entries, each above 1 MiB compressed, made once for every test: `noisy` ones that
// hardly compress (little to write), and one that compresses to about half, as most game files
// do, in several blocks.
struct MidPayloads {
    std::vector<Payload> noisy;
    Payload game;
};
const MidPayloads& Mid() {
    static const MidPayloads payloads = [] {
        MidPayloads made;
        for (int i = 0; i < 3; ++i) {
            made.noisy.push_back(
                MakePayload(QStringLiteral("Data\\noisy%1.bin").arg(i),
                            GameData((13 << 17) + i * 50000, 7, static_cast<unsigned>(i))));
        }
        made.game = MakePayload(QStringLiteral("Data\\game.bin"), GameData(9 << 19, 4, 10));
        return made;
    }();
    return payloads;
}

// The pool of two threads (the smallest that decodes ahead, and the smallest bound) with
// entries of the publisher's shape: the unpacked size declared.
class MidAheadTest : public BulkReplyTest {
protected:
    MidAheadTest() : BulkReplyTest(2) {
        // Small entries between the mid-size ones, so that both kinds of job alternate.
        const Payload mids[] = {Mid().noisy[0], Mid().noisy[1], Mid().game, Mid().noisy[2]};
        for (int i = 0; i < 4; ++i) {
            payloads_.push_back(mids[i]);
            payloads_.push_back(MakePayload(QStringLiteral("Data\\small%1.txt").arg(i),
                                            QByteArray("small file line ").repeated(200 + 300 * i),
                                            9));
        }
        for (const Payload& p : mids) {
            EXPECT_GE(p.stream.size(), engine::Bz2StreamDecoder::ParallelFrom) << "a mid entry";
        }
    }

    std::vector<File> Entries() const override { return Published(payloads_); }

    static std::vector<File> Published(const std::vector<Payload>& payloads) {
        std::vector<File> entries = EntriesFor(payloads);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].unpackedSize = payloads[i].content.size();
        }
        return entries;
    }

    // Every thread of the pool busy for a while: the pipeline meets a pool that is behind.
    void HoldThePool() {
        for (unsigned i = 0; i < decoding_.decodingThreads(); ++i) {
            decoding_.decodingPool().Queue(
                [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
        }
    }
};

TEST_F(MidAheadTest, EveryEntryDecodesAheadAndIsHandedOnInTheListsOrder) {
    std::vector<std::string> done;
    for (const Payload& p : payloads_) {
        done.push_back("done " + p.path.toStdString());
    }
    for (const qsizetype blockSize : {qsizetype{16384}, qsizetype{997}}) {
        SCOPED_TRACE(blockSize);
        const Outcome sequence = Run(("s" + std::to_string(next_)).c_str(), Entries(),
                                     ReplyOf(payloads_), blockSize, false);
        const Outcome ahead = Run(("a" + std::to_string(next_++)).c_str(), Entries(),
                                  ReplyOf(payloads_), blockSize, true);
        EXPECT_EQ(ahead, sequence);
        EXPECT_EQ(decodedAhead_, payloads_.size());
        std::vector<std::string> doneAhead;
        for (const std::string& event : ahead.events) {
            if (event.starts_with("done ")) {
                doneAhead.push_back(event);
            }
        }
        EXPECT_EQ(doneAhead, done);
    }
}

// Wherever a mid-size entry's declared length, digest or size does not hold, the sequence
// decides, from the entry's first byte: the same files, events, boxes and verdict. Entry 4 is
// the one of several blocks.
TEST_F(MidAheadTest, GivesWhatTheSequenceGivesWhereAnEntryIsWrong) {
    const Row rows[] = {
        {"a length 17 bytes short", [](std::vector<File>& e, QByteArray&) { e[4].size -= 17; }},
        {"a length 17 bytes long", [](std::vector<File>& e, QByteArray&) { e[4].size += 17; }},
        {"a length that reaches into the next entry's stream",
         [this](std::vector<File>& e, QByteArray&) { e[2].size += payloads_[3].stream.size(); }},
        {"a wrong digest", [](std::vector<File>& e, QByteArray&) { e[4].hash[3] ^= 1; }},
        {"unpacks to a byte more than declared",
         [](std::vector<File>& e, QByteArray&) { e[6].unpackedSize -= 1; }},
        {"a text answer in its place",
         [this](std::vector<File>&, QByteArray& r) {
             r = r.left(Start(4)) + "Missing Data/game.bin.bz2";
         }},
        {"the reply cut inside it",
         [this](std::vector<File>&, QByteArray& r) { r = r.left(Start(4) + 500000); }},
        {"settled, between others",
         [this](std::vector<File>& e, QByteArray& r) {
             e[4].size = 0;
             r = r.left(Start(4)) + r.mid(Start(5));
         }},
    };
    for (const Row& row : rows) {
        Compare(row, 16384);
    }
}

// A damaged entry of several blocks is refused as in the sequence, which decodes it on the
// block-parallel decoder either way: that decoder finds the damage a few blocks on as its pool
// allows (parallel_decoder.h), so the block the box quotes and the bytes counted at the refusal
// may differ between two runs; the verdict, the entry, the caption and the files may not.
TEST_F(MidAheadTest, ADamagedEntryIsRefusedAsInTheSequence) {
    const struct {
        const char* name;
        qsizetype from;  // the bit flipped, from the end of the entry's stream when negative
    } rows[] = {
        {"in a middle block", payloads_[4].stream.size() / 2},
        {"in the stream's combined CRC", -3},
    };
    const auto unquoted = [](Outcome outcome) {
        for (std::string& event : outcome.events) {
            if (event.starts_with("box ")) {
                event.resize(event.find(':', event.find(':') + 1));
            }
        }
        outcome.received = 0;
        return outcome;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray reply = ReplyOf(payloads_);
        const qsizetype at =
            Start(4) + (row.from >= 0 ? row.from : payloads_[4].stream.size() + row.from);
        reply[at] = static_cast<char>(reply[at] ^ 0x10);
        const std::string tag = std::to_string(next_++);
        const Outcome sequence = Run(("s" + tag).c_str(), Entries(), reply, 16384, false);
        const Outcome ahead = Run(("a" + tag).c_str(), Entries(), reply, 16384, true);
        EXPECT_TRUE(sequence.stopped);
        EXPECT_EQ(sequence.waiting, 4u);
        EXPECT_EQ(unquoted(ahead), unquoted(sequence));
    }
}

// Mid-size entries far past the bound, against a pool that is behind: the pipeline stops taking
// the reply at the bound and goes on as jobs end. Lengths declared longer than the streams make
// a job wait for more of the reply, or leave entries too large to wait for in sequence; a length
// past the bound is not waited for at all. The lengths are hints: every file comes whole either
// way.
TEST_F(MidAheadTest, WhatTheReplyHoldsAheadStaysWithinItsBound) {
    payloads_.clear();
    for (int copy = 0; copy < 6; ++copy) {
        for (const Payload& p : {Mid().noisy[static_cast<std::size_t>(copy % 3)], Mid().game}) {
            Payload named = p;
            named.path.replace(QStringLiteral(".bin"), QStringLiteral("-%1.bin").arg(copy));
            payloads_.push_back(named);
        }
    }
    const struct {
        const char* name;
        std::function<void(std::vector<File>&)> declare;
        bool passesTheBound;          // the pool behind, the reply reaches the bound
        std::uint64_t waitedFor = 0;  // held at least this much of the reply for a job
    } rows[] = {
        {"lengths as sent", [](std::vector<File>&) {}, true},
        {"every length the single-fetch threshold",
         [](std::vector<File>& e) {
             for (File& entry : e) {
                 entry.size = engine::SingleFetchThreshold;
             }
         },
         false},
        {"every length several streams long",
         [](std::vector<File>& e) {
             for (File& entry : e) {
                 entry.size = 6 << 20;
             }
         },
         false, 6 << 20},
        {"the first length past the bound",
         [](std::vector<File>& e) { e[0].size = std::int64_t{64} << 20; }, false},
    };
    const QByteArray reply = ReplyOf(payloads_);
    std::map<QString, QByteArray> whole;
    for (const Payload& p : payloads_) {
        whole[QStringLiteral("./") + QString(p.path).replace(QLatin1Char('\\'), '/')] = p.content;
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<File> entries = Entries();
        row.declare(entries);
        HoldThePool();
        const Outcome ahead =
            Run(("m" + std::to_string(next_++)).c_str(), entries, reply, 16384, true);
        EXPECT_FALSE(ahead.stopped);
        EXPECT_EQ(ahead.waiting, payloads_.size());
        EXPECT_EQ(ahead.files, whole);
        ASSERT_GT(reply.size(), static_cast<qsizetype>(heldBound_));
        EXPECT_LE(mostHeld_, heldBound_ + 16384);
        EXPECT_GE(mostHeld_, row.waitedFor);
        if (row.passesTheBound) {
            EXPECT_GT(mostHeld_, heldBound_) << "the pool behind, the reply fills the bound";
            EXPECT_EQ(decodedAhead_, payloads_.size());
        }
    }
}

// The fetch is stopped while jobs are still queued and running: only files that were handed on
// (in order, whole) stand in the folder, no temporary file is left, and the pool decodes the
// next fetch as if nothing had been queued.
TEST_F(MidAheadTest, AFetchStoppedMidWayLeavesOnlyTheFilesHandedOn) {
    const struct {
        const char* name;
        std::size_t cut;  // the reply stops inside this entry's stream
        bool endReply;    // the transfer ended cut short: what arrived is handed on first
        bool destroy;     // the pipeline goes (its destructor) instead of Abandon
    } rows[] = {
        // Too few jobs to wait for: nothing has been handed on when the fetch stops.
        {"abandoned, every job queued", 2, false, false},
        {"the pipeline goes, every job queued", 2, false, true},
        // The pipeline has waited for jobs on the way, some are queued.
        {"abandoned, some handed on", 6, false, false},
        {"the reply ended, then abandoned", 4, true, false},
    };
    const QByteArray reply = ReplyOf(payloads_);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const qsizetype cut = Start(static_cast<int>(row.cut)) + 300000;
        const QString folder = QStringLiteral("stop%1").arg(next_++);
        QDir(dir_.path()).mkpath(folder + QStringLiteral("/Data"));
        QDir::setCurrent(dir_.path() + QLatin1Char('/') + folder);
        std::vector<File> entries = Entries();
        entries.push_back(engine::endMarker);
        RecordingObserver observer;
        HoldThePool();
        auto pipeline = std::make_unique<engine::StreamPipeline>(settings_, decoding_, observer);
        pipeline->SetLauncherFileName(QStringLiteral("launcher.bin"));
        pipeline->Start(entries, 0, 0);
        pipeline->BeginBulkReply();
        for (qsizetype at = 0; at < cut; at += 16384) {
            const QByteArray block = reply.mid(at, std::min<qsizetype>(16384, cut - at));
            ASSERT_FALSE(
                pipeline->Write(block.data(), static_cast<std::size_t>(block.size())).stopped());
        }
        if (row.endReply) {
            EXPECT_EQ(pipeline->EndBulkReply().reason, engine::ReplyReason::Delivered);
            EXPECT_TRUE(pipeline->CommitFinished());
            EXPECT_EQ(pipeline->currentIndex(), row.cut) << "every entry that came whole";
        } else if (row.cut == 2) {
            EXPECT_EQ(pipeline->currentIndex(), 0u) << "the pool is behind";
        }
        if (row.destroy) {
            pipeline.reset();
        } else {
            pipeline->Abandon();
        }
        std::size_t handedOn = 0;
        for (const std::string& event : observer.events) {
            if (event.starts_with("done ")) {
                EXPECT_EQ(event, "done " + payloads_[handedOn].path.toStdString());
                ++handedOn;
            }
        }
        EXPECT_LE(handedOn, row.cut);
        for (std::size_t i = 0; i < payloads_.size(); ++i) {
            const QString path = QString(payloads_[i].path).replace(QLatin1Char('\\'), '/');
            EXPECT_EQ(Read(path), i < handedOn ? payloads_[i].content : QByteArray("<missing>"))
                << path.toStdString();
        }
        EXPECT_EQ(TempFiles(), QStringList());
        pipeline.reset();
        // The next fetch on the same pool, whole.
        const Outcome next =
            Run(("n" + std::to_string(next_++)).c_str(), Entries(), reply, 65536, true);
        EXPECT_FALSE(next.stopped);
        EXPECT_EQ(next.waiting, payloads_.size());
    }
}

}  // namespace
}  // namespace pipeline_testing
