// The pipeline reports what happens to its run observer and touches nothing else: no control,
// no box of its own.

#include "pipeline_fixture.h"

#include "engine/pipeline/stream_pipeline.h"
#include "engine/report/run_observer.h"

#include <gtest/gtest.h>

namespace {

using engine::File;
using pipeline_testing::EntryFor;
using pipeline_testing::MakePayload;
using pipeline_testing::Payload;

// Writes the calls into one list in the order they come, so a single comparison checks both what
// was reported and when. Byte progress stays out of that list and is kept as a count and the
// latest total.
struct RecordingObserver : engine::RunObserver {
    void FetchStarted(std::int64_t totalBytes) override {
        events << QStringLiteral("fetch %1").arg(totalBytes);
    }
    void FileStarted(const File& entry, bool firstOfFetch) override {
        events << QStringLiteral("start %1%2").arg(entry.path, firstOfFetch ? " first" : "");
    }
    void BytesReceived(const engine::TransferProgress& progress) override {
        lastFetchBytes = progress.fetchBytes;
        ++blocks;
    }
    void FileDone(const File& entry) override { events << QStringLiteral("done ") + entry.path; }
    void BoxToShow(const QString& text, const QString& caption,
                   platform::DialogIcon /*icon*/) override {
        events << QStringLiteral("box ") + caption + QLatin1Char(' ') + text;
    }
    QStringList events;
    std::int64_t lastFetchBytes = 0;
    int blocks = 0;
};

class PipelineEventsTest : public pipeline_testing::PipelineTest {};

TEST_F(PipelineEventsTest, FilesAndBytesAreReportedAndBoxesLeftToTheObserver) {
    const Payload a = MakePayload(QStringLiteral("a.bin"), QByteArray(3000, 'a'));
    const Payload b = MakePayload(QStringLiteral("b.bin"), QByteArray(5000, 'b'));
    File damaged = EntryFor(b);
    // Flipping the lowest bit always changes the character, so the two digests cannot agree by
    // chance.
    damaged.hash[0] ^= 1;  // b arrives with another digest than the list's

    struct Row {
        const char* name;
        std::vector<File> entries;
        // The 100 is the total handed to Start, not the size of the streams. An entry that
        // mismatches gets a box event in place of its "done".
        QStringList events;
    } rows[] = {
        {"both current",
         {EntryFor(a), EntryFor(b)},
         {"fetch 100", "start a.bin first", "done a.bin", "start b.bin", "done b.bin"}},
        {"second mismatches",
         {EntryFor(a), damaged},
         {"fetch 100", "start a.bin first", "done a.bin", "start b.bin",
          "box b.bin Hashes mismatch!"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingObserver observer;
        std::vector<File> entries = row.entries;
        // This test does not go through StartFetch, so it has to add the end marker itself.
        entries.push_back(engine::endMarker);
        // The recorder stands where the fixture would put its own status and report objects, so a
        // box or status text found there could only come from the pipeline itself. Declared after
        // the observer, the pipeline is destroyed before it.
        engine::StreamPipeline pipeline(settings_, executor_, observer);
        pipeline.Start(entries, 0, 100);
        const QByteArray reply = a.stream + b.stream;
        // Both streams go in with one call, hence the single block expected below. The answer is
        // Delivered in both rows: a digest mismatch is reported to the observer and does not stop
        // the reply.
        EXPECT_EQ(pipeline.Write(reply.constData(), static_cast<std::size_t>(reply.size())).reason,
                  engine::ReplyReason::Delivered);
        EXPECT_EQ(observer.events, row.events);
        EXPECT_EQ(observer.blocks, 1);
        EXPECT_EQ(observer.lastFetchBytes, reply.size());
        EXPECT_TRUE(Boxes().empty()) << "the pipeline showed a box itself";
        EXPECT_EQ(window_.status.Text(), QString()) << "the pipeline touched a control";
    }
}

}  // namespace
