// The publisher's parallel compressor: whatever the input, one standard stream that bzip2 and
// libbz2 decompress to the same bytes, and blocks as full as a level 9 block allows.
#include "bz2/bz2_compare.h"

#include "engine/bz2/work_pool.h"
#include "publish/block_compress.h"
#include "publish/block_fill.h"
#include "publish/publish_error.h"
#include "support/bunzip.h"
#include "support/bytes.h"

#include <bzlib.h>

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

using testing_support::RandomBytes;

std::string Publish(const std::string& data, std::size_t feedSize) {
    std::string stream;
    publish::BlockCompressor compressor(
        [&stream](const char* bytes, std::size_t size) { stream.append(bytes, size); });
    for (std::size_t at = 0; at < data.size(); at += feedSize) {
        compressor.Feed(data.data() + at, std::min(feedSize, data.size() - at));
    }
    compressor.Finish();
    return stream;
}

std::string BzipDecompress(const std::string& stream) {
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("bzip2")),
                  {QStringLiteral("-d"), QStringLiteral("-c")});
    EXPECT_TRUE(process.waitForStarted());
    process.write(stream.data(), static_cast<qint64>(stream.size()));
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QByteArray out = process.readAllStandardOutput();
    return {out.constData(), static_cast<std::size_t>(out.size())};
}

std::string Mixed(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data;
    data.reserve(size);
    while (data.size() < size) {
        const unsigned kind = random() % 4;
        const std::size_t length = 1 + random() % 3000;
        const char byte = static_cast<char>(random());
        for (std::size_t i = 0; i < length; ++i) {
            data += kind == 0 ? byte : static_cast<char>(kind == 1 ? random() : 'a' + i % 7);
        }
    }
    data.resize(size);
    return data;
}

TEST(BlockCompressor, MakesOneStreamThatBzip2Decompresses) {
    // Runs of exactly four grow by a quarter in bzip2's first stage: the worst for a chunk.
    std::string fours;
    for (int i = 0; fours.size() < 2000000; ++i) {
        fours += std::string(4, static_cast<char>('a' + i % 2));
    }
    struct Row {
        const char* name;
        std::string data;
        std::size_t blocks;  // at least this many blocks are spliced
    };
    const std::size_t capacity = publish::BlockCompressor::BlockCapacity;
    const Row rows[] = {
        {"empty", {}, 0},
        {"one byte", "x", 1},
        // Without runs a block takes one byte more than its capacity: the run still open at
        // the end is flushed into the room the compressor keeps for it.
        {"a full block of noise", RandomBytes<std::string>(capacity + 1, 1), 1},
        {"one byte more than a block", RandomBytes<std::string>(capacity + 2, 2), 2},
        {"zeros", std::string(30000000, '\0'), 1},
        {"runs of four", fours, 3},
        {"mixed", Mixed(5000000, 3), 2},
    };
    for (const Row& row : rows) {
        for (const std::size_t feed : {std::size_t{65536}, std::size_t{999999}}) {
            SCOPED_TRACE(std::string(row.name) + ", fed " + std::to_string(feed));
            const std::string stream = Publish(row.data, feed);
            EXPECT_TRUE(BzipDecompress(stream) == row.data);
            int streams = 0;
            const QByteArray again = testing_support::Bunzip(
                QByteArray(stream.data(), static_cast<qsizetype>(stream.size())), &streams);
            EXPECT_EQ(streams, 1);
            EXPECT_TRUE(again ==
                        QByteArray(row.data.data(), static_cast<qsizetype>(row.data.size())));
            const std::size_t magics = testing_support::MagicPositions(stream).size();
            EXPECT_GE(magics, row.blocks + 1);  // the blocks and the end magic
        }
    }
}

}  // namespace

namespace {

// The publisher's workers compress files side by side: they share the pool and its bound on
// chunks in flight, and none waits for another for ever.
TEST(BlockCompressor, FilesCompressedSideBySideStayApart) {
    constexpr int files = 6;
    std::vector<std::string> data;
    for (int i = 0; i < files; ++i) {
        data.push_back(Mixed(2500000 + 100000 * static_cast<std::size_t>(i), 10u + i));
    }
    std::vector<std::string> streams(files);
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < files; ++i) {
            workers.emplace_back([&, i] { streams[i] = Publish(data[i], 65536); });
        }
    }
    for (int i = 0; i < files; ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        int count = 0;
        const QByteArray back = testing_support::Bunzip(
            QByteArray(streams[i].data(), static_cast<qsizetype>(streams[i].size())), &count);
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(back == QByteArray(data[i].data(), static_cast<qsizetype>(data[i].size())));
    }
}

}  // namespace

namespace {

using publish::BlockCompressor;

// Inputs where the first stage's count decides the cut: runs that cross the place where a
// block fills up, at every run length that counts differently, and runs that shrink so much
// that the chunk bound cuts first.
struct EdgeRow {
    const char* name;
    std::string data;
};

std::vector<EdgeRow> EdgeRows() {
    const std::size_t capacity = BlockCompressor::BlockCapacity;
    std::vector<EdgeRow> rows;
    rows.push_back({"noise", RandomBytes<std::string>(2 * capacity, 20)});
    rows.push_back({"runs of four", {}});
    for (int i = 0; rows.back().data.size() < 2 * capacity; ++i) {
        rows.back().data += std::string(4, static_cast<char>('a' + i % 2)) + "x";
    }
    for (const std::size_t run :
         {std::size_t{3}, std::size_t{4}, std::size_t{255}, std::size_t{256}, std::size_t{1000}}) {
        // The run begins a little before the place where the block would fill without it.
        for (const std::size_t before : {std::size_t{1}, std::size_t{3}, std::size_t{200}}) {
            std::string data = RandomBytes<std::string>(capacity - before, 21);
            data += std::string(run, data.back());
            data += RandomBytes<std::string>(capacity, 22);
            rows.push_back({"a run across the edge", std::move(data)});
        }
    }
    rows.push_back({"runs of 255 and one more", {}});
    for (int i = 0; rows.back().data.size() < 2 * capacity; ++i) {
        rows.back().data += std::string(256, static_cast<char>(i));
    }
    rows.push_back({"zeros beyond the chunk bound", std::string(3 * capacity, '\0')});
    rows.push_back({"mixed", Mixed(3 * capacity, 23)});
    return rows;
}

std::string RowTrace(const EdgeRow& row, std::size_t index) {
    return std::string(row.name) + " (row " + std::to_string(index) + ")";
}

// Where the cutter ends the first chunk of `data`, offered `piece` bytes at a time.
std::size_t FirstCut(const std::string& data, std::size_t piece) {
    publish::BlockFill fill(BlockCompressor::BlockCapacity, BlockCompressor::MaxChunkBytes);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const std::size_t size = std::min(piece, data.size() - at);
        if (fill.Take(bytes + at, size) < size) {
            break;
        }
    }
    return fill.bytes();
}

// The cut is exactly where libbz2 itself would end the block: the chunk compresses to one
// block and one byte more would not, whichever pieces the input comes in.
TEST(BlockFill, CutsWhereTheCompressorEndsItsBlock) {
    const std::vector<EdgeRow> rows = EdgeRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const EdgeRow& row = rows[i];
        SCOPED_TRACE(RowTrace(row, i));
        const std::size_t cut = FirstCut(row.data, row.data.size());
        ASSERT_LT(cut, row.data.size());
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
            EXPECT_EQ(FirstCut(row.data, piece), cut) << "offered " << piece << " at a time";
        }
        EXPECT_EQ(BlockCompressor::CompressChunk(row.data.data(), cut).size(), 1u);
        if (cut < BlockCompressor::MaxChunkBytes) {
            EXPECT_EQ(BlockCompressor::CompressChunk(row.data.data(), cut + 1).size(), 2u);
        }
    }
}

// Every cutting rule gives one stream that bzip2 and both of the launcher's decoders give
// back byte for byte.
TEST(BlockCompressor, EdgesDecompressTheSameEverywhere) {
    engine::WorkPool pool(2);
    const std::vector<EdgeRow> rows = EdgeRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const EdgeRow& row = rows[i];
        SCOPED_TRACE(RowTrace(row, i));
        const std::string stream = Publish(row.data, 4093);
        EXPECT_TRUE(BzipDecompress(stream) == row.data);
        const testing_support::DecodeOutcome sequential =
            testing_support::DecodeSequential(stream, 65536);
        EXPECT_EQ(sequential.status, BZ_STREAM_END);
        EXPECT_TRUE(sequential.output == row.data);
        EXPECT_EQ(testing_support::CompareOutcomes(
                      sequential, testing_support::DecodeParallel(pool, stream, 65536)),
                  "");
    }
}

// A chunk that holds more than one block after all (another libbz2 could count its first
// stage differently) is halved until each piece is one block, each a stream of its own.
TEST(BlockCompressor, AChunkOfSeveralBlocksIsHalved) {
    const std::string data = RandomBytes<std::string>(3 * BlockCompressor::BlockCapacity, 24);
    const std::vector<BlockCompressor::Block> blocks =
        BlockCompressor::CompressChunk(data.data(), data.size());
    EXPECT_EQ(blocks.size(), 4u);
    std::string back;
    for (const BlockCompressor::Block& block : blocks) {
        int streams = 0;
        const QByteArray part = testing_support::Bunzip(
            QByteArray(block.stream.data(), static_cast<qsizetype>(block.stream.size())), &streams);
        EXPECT_EQ(streams, 1);
        back.append(part.constData(), static_cast<std::size_t>(part.size()));
        // A one-block stream ends with its block's CRC, right after the block magic's CRC.
        EXPECT_EQ(
            testing_support::MagicPositions(std::string(block.stream.data(), block.stream.size()))
                .size(),
            2u);
    }
    EXPECT_TRUE(back == data);
}

// The tap sees every byte in order, on its thread for a file of many chunks and on the
// caller's for one; what it throws comes out of the compressor, which waits for nothing more.
TEST(BlockCompressor, TapSeesEveryByteInOrder) {
    struct Row {
        const char* name;
        std::string data;
    };
    const Row rows[] = {
        {"empty", {}},
        {"one chunk", Mixed(100000, 30)},
        {"many chunks", Mixed(6 * BlockCompressor::BlockCapacity, 31)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string seen;
        std::string stream;
        BlockCompressor compressor(
            [&stream](const char* bytes, std::size_t size) { stream.append(bytes, size); },
            [&seen](const char* bytes, std::size_t size) { seen.append(bytes, size); });
        for (std::size_t at = 0; at < row.data.size(); at += 65536) {
            compressor.Feed(row.data.data() + at,
                            std::min<std::size_t>(65536, row.data.size() - at));
        }
        compressor.Finish();
        EXPECT_TRUE(seen == row.data);
        // In-process, so the thread sanitizer can follow the tap (it loses its way in a fork).
        EXPECT_TRUE(testing_support::Bunzip(
                        QByteArray(stream.data(), static_cast<qsizetype>(stream.size()))) ==
                    QByteArray(row.data.data(), static_cast<qsizetype>(row.data.size())));
    }
    for (const Row& row : rows) {
        if (row.data.empty()) {
            continue;
        }
        SCOPED_TRACE(std::string("a tap that throws, ") + row.name);
        BlockCompressor compressor(
            [](const char*, std::size_t) {},
            [](const char*, std::size_t) { throw publish::PublishError(QStringLiteral("tap")); });
        EXPECT_THROW(
            {
                compressor.Feed(row.data.data(), row.data.size());
                compressor.Finish();
            },
            publish::PublishError);
    }
}

}  // namespace
