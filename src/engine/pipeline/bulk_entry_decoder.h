#pragma once
// Decoding ahead in a bulk reply: the reply holds the entries' compressed streams back to back,
// and the list gives each stream's compressed length, so the reply can be cut at those lengths
// as it arrives and each small entry decoded (libbz2, digests) on the pool while the pipeline
// still waits for earlier ones. The lengths are only hints: a result counts only when the
// stream ended exactly at its last byte, and anything else sends the pipeline back to decoding
// that entry itself, in sequence.
//
// The decoder also keeps the reply's blocks, as they came, from the entry the pipeline waits for
// on, so that the pipeline can decode them again in sequence, block by block.
//
// One thread (the pipeline's) calls it; the pool's threads only run the decoding jobs.

#include "engine/bz2/work_pool.h"
#include "engine/list/file_entry.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class RunExecutor;

class BulkEntryDecoder {
public:
    // What a job gives for one entry.
    struct Decoded {
        // The stream ended exactly at the declared length, without damage, within the output
        // bound and the declared unpacked size: `output` and the digests are the entry's.
        bool clean = false;
        std::vector<char> output;
        Digest md5{};
        bool sha256Matches = true;  // also true when the entry carries no SHA-256
    };

    // A job keeps at most this much output; a larger entry is decoded in sequence.
    static constexpr std::size_t OutputCap = 4u << 20;

    // True for an entry whose stream may be decoded ahead: declared shorter than `largeFrom`
    // (the size from which one stream decodes on every core by itself), of known length, and
    // not declared to unpack to more than OutputCap.
    static bool Eligible(const File& entry, std::int64_t largeFrom);

    // The jobs run on `executor`'s decoding pool; the executor belongs to the caller and must
    // outlive the decoder.
    BulkEntryDecoder(RunExecutor& executor, std::int64_t largeFrom);
    ~BulkEntryDecoder();
    BulkEntryDecoder(const BulkEntryDecoder&) = delete;
    BulkEntryDecoder& operator=(const BulkEntryDecoder&) = delete;

    // A reply that begins with the stream of `entries[first]`. `entries` ends with the
    // endMarker and must outlive the reply. Drops whatever the previous reply left.
    void Begin(const std::vector<File>& entries, std::size_t first);
    // Drops every block and job (the jobs' group is dropped: work_pool.h).
    void Clear();

    // One block of the reply, as it came; `receivedBefore` is what the fetch had received
    // before it.
    void Append(const char* data, std::size_t size, std::int64_t receivedBefore);
    // Queues jobs for the entries whose whole stream has arrived, in order, while fewer than
    // the bound of jobs are in flight.
    void Dispatch();
    // Stops queuing jobs (the reply has left the declared lengths behind) and drops the queued
    // ones.
    void StopAhead();

    // Entry `index` will get a job once its whole stream has arrived.
    bool Expects(std::size_t index) const;
    // The job of entry `index` if it is the oldest one queued.
    bool HasJob(std::size_t index) const;
    bool JobReady() const;
    // The oldest job's result, waiting for it; the job leaves the queue.
    Decoded TakeJob();
    // No more job can be queued before the oldest one is taken: it is time to wait for it.
    bool Full() const;

    // The reply position one past the latest byte received.
    std::uint64_t end() const { return end_; }

    struct Block {
        std::string bytes;
        std::uint64_t start = 0;  // reply position of bytes[0]
        std::int64_t receivedBefore = 0;
    };
    // The kept blocks, oldest first; the first one holds `from` once Release(from) was called.
    const std::deque<Block>& blocks() const { return blocks_; }
    // What the fetch had received before the kept block that holds reply position `position`
    // (the latest block's when none holds it).
    std::int64_t ReceivedBefore(std::uint64_t position) const;
    // Drops the blocks that end at or before `position`.
    void Release(std::uint64_t position);

private:
    struct Job {
        std::size_t index;
        std::future<Decoded> result;
    };

    WorkPool& pool_;
    std::size_t jobLimit_;
    std::uint64_t keptLimit_;
    std::int64_t largeFrom_;
    const std::vector<File>* entries_ = nullptr;
    std::deque<Block> blocks_;
    std::uint64_t end_ = 0;
    std::deque<Job> jobs_;
    // The next entry to look at for a job, and where its stream should begin.
    std::size_t nextIndex_ = 0;
    std::uint64_t nextStart_ = 0;
    bool ahead_ = false;
    // The jobs in flight, dropped together when they are no longer wanted; each reply has its
    // own.
    JobGroup group_;
};

}  // namespace engine
