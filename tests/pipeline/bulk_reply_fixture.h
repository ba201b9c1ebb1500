#pragma once
// A bulk reply through a fresh pipeline, decoded ahead or in sequence, and what it left: the
// files, the events the user sees in their order, the boxes, the verdict and the bytes counted.
// Decoding ahead must leave what the sequence leaves, for every reply.

#include "pipeline_fixture.h"

#include "engine/bz2/run_executor.h"
#include "engine/report/run_observer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pipeline_testing {

// Every event that says what the user sees, as one line each.
class RecordingObserver : public engine::RunObserver {
public:
    void FileStarted(const engine::File& entry, bool firstOfFetch) override;
    void FileDone(const engine::File& entry) override;
    void BoxToShow(const QString& text, const QString& caption, platform::DialogIcon icon) override;
    std::vector<std::string> events;
};

// What one run of a reply through the pipeline left.
struct Outcome {
    bool stopped = false;
    std::size_t waiting = 0;
    bool mismatch = false;
    int bzStatus = 0;
    QString serverReply;
    std::int64_t received = 0;
    std::vector<std::string> events;      // started, done and boxes, one line each, in order
    std::map<QString, QByteArray> files;  // what the folder holds afterwards

    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& outcome, std::ostream* out);

// A change to the entries (as the list declares them) and the reply (as the server sends it).
struct Row {
    const char* name;
    std::function<void(std::vector<engine::File>&, QByteArray&)> change;
};

class BulkReplyTest : public PipelineTest {
protected:
    // The pipelines decode on a pool of `threads` (0: one per logical processor).
    explicit BulkReplyTest(unsigned threads = 0) : decoding_(threads) {}

    // The reply through a fresh pipeline in a folder of its own, in `blockSize` blocks.
    // With `goOnAt`, the reply comes as two transfers, the second beginning with that entry's
    // stream; decoding ahead, the first is not ended: the second goes on where it stopped, as
    // the fetch step does when a reply brought exactly its batch.
    Outcome Run(const char* folder, std::vector<engine::File> entries, const QByteArray& reply,
                qsizetype blockSize, bool ahead, std::optional<std::size_t> goOnAt = {});
    // The entries of payloads_ as the list declares them.
    virtual std::vector<engine::File> Entries() const { return EntriesFor(payloads_); }
    // The payloads' entries and reply, changed by `row`, decoded ahead and in sequence: both
    // give the same outcome.
    void Compare(const Row& row, qsizetype blockSize);

    // Where the stream of payload `index` begins in the reply of all payloads.
    qsizetype Start(int index) const;

    std::vector<Payload> payloads_;
    engine::RunExecutor decoding_;
    int next_ = 0;
    // Of the latest run: the entries handed on from their jobs, and the most the reply held
    // ahead (the run's only reply, or the last of two), with its bound.
    std::size_t decodedAhead_ = 0;
    std::uint64_t mostHeld_ = 0;
    std::uint64_t heldBound_ = 0;
};

}  // namespace pipeline_testing
