// The block-parallel bzip2 decoder against the plain sequential libbz2 path: every stream below
// is decoded by both, fed in transfer blocks of several sizes, and must give the same bytes and
// end after the same byte, or be refused by both (see CompareOutcomes).
#include "bz2/bz2_compare.h"

#include "engine/bz2/bits.h"
#include "engine/bz2/work_pool.h"
#include "publish/block_compress.h"
#include "support/bytes.h"

#include <QProcess>
#include <QStandardPaths>

#include <bzlib.h>
#include <gtest/gtest.h>

#include <random>

namespace {

using testing_support::RandomBytes;

using testing_support::CompareOutcomes;
using testing_support::DecodeOutcome;
using testing_support::DecodeParallel;
using testing_support::DecodeSequential;
using testing_support::MagicPositions;

// Transfer block sizes: a typical network block, an odd small one, and the whole stream.
constexpr std::size_t Pieces[] = {16384, 4093, SIZE_MAX};

engine::WorkPool& Pool() {
    static engine::WorkPool pool(4);
    return pool;
}

// Text-like content that compresses about three to one, so every level makes several blocks.
std::string Text(std::size_t size, unsigned seed) {
    static const char* const words[] = {"update", "launcher", "block",  "stream", "bzip2",
                                        "file",   "folder",   "server", "list",   "digest"};
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random() % 10];
        text += ' ';
        text += std::to_string(random() % 100000);
        text += random() % 8 == 0 ? '\n' : ' ';
    }
    text.resize(size);
    return text;
}

// `data` through an external compressor's standard input and output.
std::string Compress(const QString& program, const QStringList& arguments,
                     const std::string& data) {
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        ADD_FAILURE() << program.toStdString() << " is not installed (scripts/setup.sh)";
        return {};
    }
    QProcess process;
    process.start(path, arguments);
    EXPECT_TRUE(process.waitForStarted());
    process.write(data.data(), static_cast<qint64>(data.size()));
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    return {out.constData(), static_cast<std::size_t>(out.size())};
}

// The stream the publisher writes for a file of `data`.
std::string Publish(const std::string& data) {
    std::string stream;
    publish::BlockCompressor compressor(
        [&stream](const char* bytes, std::size_t size) { stream.append(bytes, size); });
    compressor.Feed(data.data(), data.size());
    compressor.Finish();
    return stream;
}

std::string Bzip2(int level, const std::string& data) {
    return Compress(QStringLiteral("bzip2"),
                    {QStringLiteral("-%1").arg(level), QStringLiteral("-c")}, data);
}

// Compares both decoders on `stream` for every transfer block size; answers the sequential
// outcome of the first.
// `endUnseen`: the stream's end magic is damaged, so without its expected length the parallel
// decoder cannot tell the damage from a stream that goes on: it waits for more (the pipeline
// always tells it the length the list declares).
DecodeOutcome ExpectSame(const std::string& stream,
                         std::vector<engine::ParallelBz2Decoder::Cut> cuts = {},
                         bool endUnseen = false) {
    DecodeOutcome first;
    for (const std::size_t piece : Pieces) {
        SCOPED_TRACE("transfer blocks of " + std::to_string(piece));
        const DecodeOutcome sequential = DecodeSequential(stream, piece);
        const DecodeOutcome parallel = DecodeParallel(Pool(), stream, piece, cuts);
        if (endUnseen) {
            EXPECT_EQ(parallel.status, BZ_OK);
            EXPECT_EQ(parallel.position, stream.size());
        } else {
            EXPECT_EQ(CompareOutcomes(sequential, parallel), "");
        }
        // Told the stream's length, the decoder looks for damage at the end at once.
        const DecodeOutcome told = DecodeParallel(Pool(), stream, piece, cuts, stream.size());
        EXPECT_EQ(CompareOutcomes(sequential, told), "");
        if (piece == Pieces[0]) {
            first = sequential;
        }
    }
    return first;
}

struct MakerRow {
    const char* name;
    QString program;
    QStringList arguments;
    std::string data;
};

TEST(ParallelBz2, DecodesWhatEveryCompressorMakes) {
    const std::string text = Text(1500000, 1);
    std::vector<MakerRow> rows;
    for (int level = 1; level <= 9; ++level) {
        rows.push_back({"bzip2",
                        QStringLiteral("bzip2"),
                        {QStringLiteral("-%1").arg(level), QStringLiteral("-c")},
                        text});
    }
    rows.push_back(
        {"lbzip2 -9",
         QStringLiteral("lbzip2"),
         {QStringLiteral("-9"), QStringLiteral("-n"), QStringLiteral("4"), QStringLiteral("-c")},
         text});
    rows.push_back(
        {"lbzip2 -1",
         QStringLiteral("lbzip2"),
         {QStringLiteral("-1"), QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-c")},
         text});
    rows.push_back({"empty file", QStringLiteral("bzip2"), {QStringLiteral("-c")}, {}});
    rows.push_back({"one byte", QStringLiteral("bzip2"), {QStringLiteral("-c")}, "x"});
    rows.push_back({"one block", QStringLiteral("bzip2"), {QStringLiteral("-c")}, Text(50000, 2)});
    // A block of level 1 holds 99,981 bytes of run-free input: one block, just two, one more.
    for (const std::size_t size : {99981u, 99982u, 2u * 99981u, 2u * 99981u + 1u}) {
        rows.push_back({"noise at a block boundary",
                        QStringLiteral("bzip2"),
                        {QStringLiteral("-1"), QStringLiteral("-c")},
                        RandomBytes<std::string>(size, static_cast<unsigned>(size))});
    }
    // Runs: each block inflates to far more than the output kept per waiting block.
    rows.push_back({"zeros",
                    QStringLiteral("bzip2"),
                    {QStringLiteral("-9"), QStringLiteral("-c")},
                    std::string(60000000, '\0')});
    rows.push_back({"the publisher", {}, {}, text});
    rows.push_back({"the publisher", {}, {}, Text(4000000, 9)});
    for (const MakerRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.arguments.join(' ').toStdString() + ", " +
                     std::to_string(row.data.size()) + " bytes");
        const std::string stream = row.program.isEmpty()
                                       ? Publish(row.data)
                                       : Compress(row.program, row.arguments, row.data);
        const DecodeOutcome outcome = ExpectSame(stream);
        EXPECT_EQ(outcome.status, BZ_STREAM_END);
        EXPECT_TRUE(outcome.output == row.data);
    }
}

// A stream of level 1 with many blocks, shared by the damage cases.
class DamagedStream : public testing::Test {
protected:
    static void SetUpTestSuite() {
        data_ = new std::string(Text(700000, 3));
        stream_ = new std::string(Bzip2(1, *data_));
        magics_ = new std::vector<std::uint64_t>(MagicPositions(*stream_));
    }
    static void TearDownTestSuite() {
        delete data_;
        delete stream_;
        delete magics_;
    }
    static std::string* data_;
    static std::string* stream_;
    static std::vector<std::uint64_t>* magics_;  // every block magic, then the end magic
};
std::string* DamagedStream::data_ = nullptr;
std::string* DamagedStream::stream_ = nullptr;
std::vector<std::uint64_t>* DamagedStream::magics_ = nullptr;

TEST_F(DamagedStream, StreamCutShortAtAndBetweenBlockBoundaries) {
    ASSERT_GE(magics_->size(), 4u);
    std::vector<std::size_t> cuts = {
        1, 3, 4, 7, 10, stream_->size() - 1, stream_->size() - 4, stream_->size() - 9};
    for (const std::uint64_t magic : *magics_) {
        const auto byte = static_cast<std::size_t>(magic / 8);
        // At the magic, just after its first byte, inside it, and half a block later.
        for (const std::size_t at : {byte, byte + 1, byte + 4, byte + 7, byte + 20000}) {
            if (at < stream_->size()) {
                cuts.push_back(at);
            }
        }
    }
    for (const std::size_t at : cuts) {
        SCOPED_TRACE("cut after " + std::to_string(at) + " of " + std::to_string(stream_->size()));
        const DecodeOutcome outcome = ExpectSame(stream_->substr(0, at));
        EXPECT_EQ(outcome.status, BZ_OK);
    }
}

TEST_F(DamagedStream, OneBitFlippedAnywhereIsRefusedByBoth) {
    struct Flip {
        std::string where;
        std::uint64_t bit;
        bool endUnseen = false;
    };
    std::vector<Flip> flips = {{"header", 20}, {"level", 31}};
    const std::uint64_t end = magics_->back();
    for (std::size_t i = 0; i + 1 < magics_->size(); ++i) {
        const std::uint64_t at = (*magics_)[i];
        const std::uint64_t next = (*magics_)[i + 1];
        const std::string block = "block " + std::to_string(i);
        flips.push_back({block + " magic", at + 13});
        flips.push_back({block + " CRC", at + 48 + 7});
        flips.push_back({block + " start of data", at + 200});
        flips.push_back({block + " middle", (at + next) / 2});
        flips.push_back({block + " last bit", next - 1});
    }
    flips.push_back({"end magic", end + 30, true});
    flips.push_back({"stream CRC", end + 48 + 9});
    flips.push_back({"stream CRC last bit", end + 48 + 31});
    for (const Flip& flip : flips) {
        SCOPED_TRACE(flip.where + ", bit " + std::to_string(flip.bit));
        std::string damaged = *stream_;
        damaged[flip.bit / 8] = static_cast<char>(damaged[flip.bit / 8] ^ (0x80 >> (flip.bit % 8)));
        ExpectSame(damaged, {}, flip.endUnseen);
    }
}

TEST_F(DamagedStream, BytesAfterTheEndAreLeftForTheCaller) {
    const std::string second = Bzip2(9, "second");
    for (const std::string& after :
         {std::string("x"), std::string("Missing Data\\a.bin"), second, std::string(70000, 'B')}) {
        SCOPED_TRACE(std::to_string(after.size()) + " bytes after the end");
        const DecodeOutcome outcome = ExpectSame(*stream_ + after);
        EXPECT_EQ(outcome.status, BZ_STREAM_END);
        EXPECT_EQ(outcome.position, stream_->size());
    }
}

TEST_F(DamagedStream, TextWhereAStreamShouldBeginIsRefusedAsNoStream) {
    for (const std::string& reply : {std::string("Missing Data\\a.bin"), std::string("BZh0"),
                                     std::string("BZx9"), std::string("BZh9") + "garbage!"}) {
        SCOPED_TRACE(reply);
        ExpectSame(reply);
    }
}

// A magic can occur by chance inside compressed data; cuts at made-up places inside blocks
// stand for such magics, and must change nothing.
TEST_F(DamagedStream, MagicsByChanceInsideBlocksChangeNothing) {
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        std::vector<engine::ParallelBz2Decoder::Cut> cuts;
        for (std::size_t i = 0; i + 1 < magics_->size(); ++i) {
            const std::uint64_t at = (*magics_)[i];
            const std::uint64_t length = (*magics_)[i + 1] - at;
            if (random() % 2 == 0) {
                // Clear of the real magics at both ends, as a magic by chance must be.
                cuts.push_back({at + 80 + random() % (length - 160), random() % 5 == 0});
            }
        }
        // A false end magic in the last block: the stream goes on after it.
        if (round % 3 == 0) {
            cuts.push_back({magics_->back() - 1000, true});
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(cuts.size()) +
                     " cuts");
        const DecodeOutcome outcome = ExpectSame(*stream_, cuts);
        EXPECT_EQ(outcome.status, BZ_STREAM_END);
        // Damaged blocks with false magics around them are still refused by both.
        std::string damaged = *stream_;
        const std::uint64_t flip = ((*magics_)[2] + (*magics_)[3]) / 2;
        damaged[flip / 8] = static_cast<char>(damaged[flip / 8] ^ 0x10);
        ExpectSame(damaged, cuts);
    }
}

// The stream ends a few bytes behind a magic by chance, so the pieces before it are still on
// the pool when the input is used up. Told the length, the decoder must judge them before it
// takes the last byte: a damaged block is refused as the sequential decoder refuses it, not
// left as a stream that waits for more.
TEST_F(DamagedStream, StreamCutShortBehindAMagicByChance) {
    struct Row {
        const char* name;
        bool damaged;
        bool endMagic;
    };
    const Row rows[] = {
        {"damaged block, false end magic whose CRC is cut off", true, true},
        {"damaged block, false block magic", true, false},
        {"sound block, false end magic whose CRC is cut off", false, true},
    };
    const std::uint64_t at = (*magics_)[2];
    const std::uint64_t next = (*magics_)[3];
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string stream = stream_->substr(0, static_cast<std::size_t>((at + next) / 16));
        if (row.damaged) {
            const std::uint64_t flip = at + 200;
            stream[flip / 8] = static_cast<char>(stream[flip / 8] ^ (0x80 >> (flip % 8)));
        }
        // Nine bytes from the end: far enough in to be found, too close for an end magic's CRC.
        const std::vector<engine::ParallelBz2Decoder::Cut> cuts = {
            {stream.size() * 8 - 72, row.endMagic}};
        for (const std::size_t piece : Pieces) {
            SCOPED_TRACE("transfer blocks of " + std::to_string(piece));
            const DecodeOutcome sequential = DecodeSequential(stream, piece);
            EXPECT_EQ(sequential.status, row.damaged ? BZ_DATA_ERROR : BZ_OK);
            EXPECT_EQ(CompareOutcomes(sequential,
                                      DecodeParallel(Pool(), stream, piece, cuts, stream.size())),
                      "");
        }
    }
}

// Bits moved by any offset, as the decoder re-wraps every block.
TEST(Bz2Bits, PutBitsCopiesAtEveryAlignment) {
    const std::string source = RandomBytes<std::string>(64, 5);
    const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
    for (int lead = 0; lead < 8; ++lead) {
        for (std::uint64_t from = 0; from < 16; ++from) {
            for (const std::uint64_t count : {0u, 1u, 7u, 8u, 9u, 100u, 300u}) {
                engine::bz2::BitWriter writer;
                writer.Put(0x5, lead);
                writer.PutBits(bytes, from, count);
                const std::vector<char> out = writer.Take();
                const auto* got = reinterpret_cast<const unsigned char*>(out.data());
                for (std::uint64_t bit = 0; bit < count; bit += 1) {
                    ASSERT_EQ(engine::bz2::ReadBits(got, static_cast<std::uint64_t>(lead) + bit, 1),
                              engine::bz2::ReadBits(bytes, from + bit, 1))
                        << "lead " << lead << " from " << from << " count " << count << " bit "
                        << bit;
                }
            }
        }
    }
}

}  // namespace
