// The publisher's parallel compressor: whatever the input, one standard stream that bzip2 and
// libbz2 decompress to the same bytes, and blocks as full as a level 9 block allows.
#include "bz2/bz2_compare.h"

#include "publish/block_compress.h"
#include "support/bunzip.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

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

std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    return data;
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
        {"a full block of noise", Noise(capacity - 1, 1), 1},
        {"one byte more than a block", Noise(capacity + 1, 2), 2},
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
