// Entries large enough for the block-parallel decoder, through the whole pipeline: the files,
// the digests, the report and the refusals are those of the sequential path.
#include "pipeline_fixture.h"

#include "support/qt_printers.h"

#include <QDir>

#include <algorithm>

namespace pipeline_testing {
namespace {

using engine::File;

// Keeps one reply of three streams, large, small, large, so that a test covers the change from one
// kind of entry to the other in both directions.
class ParallelPipelineTest : public PipelineTest {
protected:
    ParallelPipelineTest() {
        QDir().mkpath(QStringLiteral("Data"));
        // Noise compresses badly, so these streams pass the size from which blocks decode on
        // the pool; level 1 makes many blocks of each.
        payloads_ = {
            MakePayload(QStringLiteral("Data\\large.bin"), RandomBytes(1400000, 3), 1),
            MakePayload(QStringLiteral("small.txt"), "small"),
            MakePayload(QStringLiteral("Data\\large2.bin"), RandomBytes(1200000, 4), 2),
        };
        reply_ = ReplyOf(payloads_);
    }

    std::vector<File> Entries() const { return EntriesFor(payloads_); }

    // Network-sized blocks over the whole reply, plus `extra` splits.
    std::vector<qsizetype> Splits(std::vector<qsizetype> extra = {}) const {
        // Stops short of the reply's end, because Feed adds that last end itself.
        for (qsizetype at = 16384; at < reply_.size(); at += 16384) {
            extra.push_back(at);
        }
        // Feed cuts from one end to the next, so the ends must ascend. std::unique drops only
        // neighbouring duplicates and therefore needs the sorted order; a duplicate left in would
        // feed an empty block.
        std::sort(extra.begin(), extra.end());
        extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
        return extra;
    }

    std::vector<Payload> payloads_;
    QByteArray reply_;
};

TEST_F(ParallelPipelineTest, WritesLargeEntriesBesideSmallOnes) {
    // Guards the test's purpose: with a shorter stream the checks below could pass without the
    // parallel decoder.
    ASSERT_GE(payloads_[0].stream.size(), engine::Bz2StreamDecoder::ParallelFrom);
    const qsizetype end0 = payloads_[0].stream.size();
    const qsizetype end1 = end0 + payloads_[1].stream.size();
    // The second set ends blocks exactly where streams end. The third leaves the first stream's
    // last byte to the next block and lets another block run one byte into the third stream.
    for (const auto& splits : {Splits(), Splits({end0, end1}), Splits({end0 - 1, end1 + 1})}) {
        StartFetch(Entries());
        const std::vector<std::size_t> answers = Feed(reply_, splits);
        EXPECT_NE(answers.back(), 0u);
        for (const Payload& p : payloads_) {
            SCOPED_TRACE(p.path.toStdString());
            EXPECT_EQ(Read(QString(p.path).replace(QLatin1Char('\\'), QLatin1Char('/'))),
                      p.content);
        }
        EXPECT_TRUE(pipeline_->atEnd());
        EXPECT_EQ(pipeline_->receivedBytes(), reply_.size());
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(TempFiles(), QStringList());
    }
}

TEST_F(ParallelPipelineTest, ReplyBrokenInsideALargeStreamResumesWhereItStopped) {
    StartFetch(Entries());
    const qsizetype cut = payloads_[0].stream.size() / 2 + 13;
    // Splits() spans the whole reply, so the block that holds the cut comes out short and later
    // ones are empty, as QByteArray::mid stops at the end of the data.
    Feed(reply_.left(cut), Splits());
    EXPECT_TRUE(pipeline_->insideStream());
    // The first stream begins at byte 0 of the reply, so its byte count equals the cut.
    EXPECT_EQ(pipeline_->streamBytes(), cut);
    // The next transfer continues the stream from that byte.
    Feed(reply_.mid(cut), {});
    EXPECT_TRUE(pipeline_->atEnd());
    EXPECT_EQ(Read(QStringLiteral("Data/large.bin")), payloads_[0].content);
    EXPECT_TRUE(Boxes().empty());
}

// Flips one bit inside the first stream, so the refused file is Data/large.bin in each row. The
// stream's last bytes hold its combined CRC, which puts size - 2 inside that checksum, after the
// block data. The old file is written once and must survive all three refusals.
TEST_F(ParallelPipelineTest, DamagedLargeStreamIsRefusedAndLeavesNothing) {
    Put(QStringLiteral("Data/large.bin"), "old");
    struct Row {
        const char* where;
        qsizetype byte;
    };
    const qsizetype size = payloads_[0].stream.size();
    const Row rows[] = {
        {"in the first block", 300}, {"in the middle", size / 2}, {"in the stream CRC", size - 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        // Boxes add up over the rows, so each row compares with the count before it.
        const std::size_t before = Boxes().size();
        QByteArray damaged = reply_;
        damaged[row.byte] = static_cast<char>(damaged[row.byte] ^ 0x08);
        StartFetch(Entries());
        EXPECT_EQ(Feed(damaged, Splits()).back(), 0u);
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), before + 1);
        // -4 is bzlib's BZ_DATA_ERROR.
        EXPECT_EQ(boxes.back().caption, "BZ_Error: -4");
        EXPECT_EQ(Read(QStringLiteral("Data/large.bin")), "old");
        EXPECT_EQ(TempFiles(), QStringList());
    }
}

}  // namespace
}  // namespace pipeline_testing
