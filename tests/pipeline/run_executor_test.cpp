// The run's pools belong to its executor: pipelines built on one executor decode side by side on
// its pools, and the executor, destroyed after them, joins every thread of its pools.
#include "pipeline_fixture.h"

#include "engine/bz2/run_executor.h"
#include "engine/report/run_observer.h"

#include <QDir>

#include <future>
#include <memory>
#include <optional>

namespace pipeline_testing {
namespace {

using engine::File;

class BoxCounter : public engine::RunObserver {
public:
    void BoxToShow(const QString& text, const QString& caption, platform::DialogIcon) override {
        boxes.push_back(caption + QStringLiteral(": ") + text.left(80));
    }
    std::vector<QString> boxes;
};

// Set on a pool's thread; its destructor runs when that thread ends.
struct ThreadEnd {
    std::shared_ptr<std::promise<void>> ended;
    ~ThreadEnd() {
        if (ended != nullptr) {
            ended->set_value();
        }
    }
};
thread_local ThreadEnd threadEnd;

// Queues on `pool` a job that marks the end of the thread it runs on.
std::future<void> EndOfAThreadOf(engine::WorkPool& pool) {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> future = ended->get_future();
    std::promise<void> placed;
    std::future<void> isPlaced = placed.get_future();
    // The job ends at once: it only leaves its mark with the thread.
    pool.Queue([ended, &placed] {
        threadEnd.ended = ended;  // a pool's thread of its own: no mark yet
        placed.set_value();
    });
    isPlaced.wait();
    return future;
}

class RunExecutorTest : public PipelineTest {
protected:
    // A large entry (decoded on the pool, block by block) and small ones (decoded ahead in a
    // bulk reply) for the folder `name`.
    static std::vector<Payload> PayloadsOf(const QString& name, unsigned seed) {
        QDir().mkpath(name);
        return {
            MakePayload(name + QStringLiteral("\\large.bin"), RandomBytes(1300000, seed), 1),
            MakePayload(name + QStringLiteral("\\a.txt"), QByteArray("text a ").repeated(900)),
            MakePayload(name + QStringLiteral("\\b.bin"), RandomBytes(40000, seed + 1)),
            MakePayload(name + QStringLiteral("\\c.txt"), QByteArray("text c ").repeated(300)),
        };
    }
};

TEST_F(RunExecutorTest, PipelinesOnOneExecutorDecodeSideBySideAndItJoinsItsThreads) {
    const std::vector<Payload> payloads[] = {PayloadsOf(QStringLiteral("one"), 5),
                                             PayloadsOf(QStringLiteral("two"), 9)};
    ASSERT_GE(payloads[0][0].stream.size(), engine::Bz2StreamDecoder::ParallelFrom);
    std::optional<engine::RunExecutor> executor;
    executor.emplace(3);
    std::future<void> decodingEnd;
    std::future<void> flushEnd;
    {
        BoxCounter observers[2];
        std::vector<File> entries[2] = {EntriesFor(payloads[0]), EntriesFor(payloads[1])};
        const QByteArray replies[2] = {ReplyOf(payloads[0]), ReplyOf(payloads[1])};
        std::unique_ptr<engine::StreamPipeline> pipelines[2];
        for (int i = 0; i < 2; ++i) {
            entries[i].push_back(engine::endMarker);
            pipelines[i] =
                std::make_unique<engine::StreamPipeline>(settings_, *executor, observers[i]);
            pipelines[i]->Start(entries[i], 0, 0);
            pipelines[i]->BeginBulkReply();
        }
        // Block for block, one reply then the other: both pipelines' streams are on the pool at
        // once.
        constexpr qsizetype Block = 16384;
        for (qsizetype at = 0; at < std::max(replies[0].size(), replies[1].size()); at += Block) {
            for (int i = 0; i < 2; ++i) {
                if (at < replies[i].size()) {
                    const QByteArray block = replies[i].mid(at, Block);
                    ASSERT_EQ(pipelines[i]
                                  ->Write(block.data(), static_cast<std::size_t>(block.size()))
                                  .reason,
                              engine::ReplyReason::Delivered);
                }
            }
        }
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pipelines[i]->EndBulkReply().reason, engine::ReplyReason::Delivered);
            EXPECT_TRUE(pipelines[i]->CommitFinished());
            EXPECT_TRUE(pipelines[i]->atEnd());
            EXPECT_EQ(observers[i].boxes, std::vector<QString>());
            for (const Payload& p : payloads[i]) {
                EXPECT_EQ(Read(QString(p.path).replace(QLatin1Char('\\'), QLatin1Char('/'))),
                          p.content);
            }
        }
        EXPECT_EQ(TempFiles(), QStringList());
        pipelines[0].reset();
        pipelines[1].reset();
        // The pools outlive the pipelines that used them.
        decodingEnd = EndOfAThreadOf(executor->decodingPool());
        flushEnd = EndOfAThreadOf(executor->flushPool());
    }
    executor.reset();
    // The threads have ended by the time the executor is gone: nothing is left to wait for.
    EXPECT_EQ(decodingEnd.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(flushEnd.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace pipeline_testing
