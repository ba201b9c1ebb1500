#pragma once
// Decoding ahead in a bulk reply: the reply holds the entries' compressed streams back to back,
// and the list gives each stream's compressed length, so the reply can be cut at those lengths
// as it arrives and each entry whose whole stream has come decoded (libbz2, digests) as one job
// on the pool while the pipeline still waits for earlier ones. The lengths are only hints: a
// result counts only when the stream ended exactly at its last byte, and anything else sends the
// pipeline back to decoding that entry itself, in sequence.
//
// Whole entries are the jobs, up to the single-fetch threshold (fetch_plan.h): a bulk entry of a
// few MiB holds only a few bzip2 blocks, so the block-parallel decoder, one entry after another,
// keeps only that many threads busy, while whole entries side by side keep every thread busy and
// take their digests on the pool as well. An entry with enough blocks to keep more threads busy
// on its own than entries of its size can decode side by side within the memory bound stays in
// sequence (Eligible).
//
// Memory: the decoder holds the reply's blocks, as they came, from the entry the pipeline waits
// for on (the jobs read them where they lie), and for every job not yet taken the most output it
// may keep: the entry's declared unpacked size, or a bound when the list gives none. Together
// they are heldBytes(); a job is queued only while they stay within heldBound() (6 MiB a decoding
// thread, 16 MiB to 80 MiB), and beyond it the pipeline waits for the oldest job instead of taking
// more of the reply (Full). So heldBytes() stays within the bound plus the latest block whatever
// lengths the list declares: a stream the pipeline decodes in sequence is let go as it is
// decoded, and one that waits for its job is at most the threshold long. The decoder also keeps
// the blocks so that the pipeline can decode them again in sequence, block by block.
//
// One thread (the pipeline's) calls it; the pool's threads only run the decoding jobs.

#include "engine/bz2/work_pool.h"
#include "engine/list/file_entry.h"
#include "platform/memory.h"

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
        // Pages of its own for a large entry: made on a pool thread and let go on the
        // pipeline's, they go back to the system at once.
        platform::PageBuffer output;
        Digest md5{};
        bool sha256Matches = true;  // also true when the entry carries no SHA-256
    };

    // The output a job keeps for an entry whose list gives no unpacked size: this much, or four
    // times its compressed size when that is more. A larger entry is decoded in sequence.
    static constexpr std::size_t OutputCap = 4u << 20;

    // The jobs run on `executor`'s decoding pool; the executor belongs to the caller and must
    // outlive the decoder.
    explicit BulkEntryDecoder(RunExecutor& executor);
    ~BulkEntryDecoder();
    BulkEntryDecoder(const BulkEntryDecoder&) = delete;
    BulkEntryDecoder& operator=(const BulkEntryDecoder&) = delete;

    // True for an entry whose stream may be decoded ahead: of known length, not fetched singly,
    // with room for at least two such entries within the bound, and no fewer threads kept busy
    // by decoding entries of its size side by side than by decoding its blocks in sequence.
    bool Eligible(const File& entry) const;

    // A reply that begins with the stream of `entries[first]`. `entries` ends with the
    // endMarker and must outlive the reply. Drops whatever the previous reply left.
    void Begin(const std::vector<File>& entries, std::size_t first);
    // Drops every block and job (the jobs' group is dropped: work_pool.h).
    void Clear();

    // One block of the reply, as it came; `receivedBefore` is what the fetch had received
    // before it.
    void Append(const char* data, std::size_t size, std::int64_t receivedBefore);
    // Queues jobs for the entries whose whole stream has arrived, in order, while fewer than
    // the bound of jobs are in flight and what is held stays within heldBound().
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
    // No more job can be queued before the oldest one is taken, or what is held has passed the
    // bound: it is time to wait for the oldest job.
    bool Full() const;

    // The kept blocks' bytes and the output room of the jobs not yet taken; the most they have
    // been since Begin (what the bound is about).
    std::uint64_t heldBytes() const;
    std::uint64_t mostHeld() const { return mostHeld_; }
    std::uint64_t heldBound() const { return heldBound_; }

    // The reply position one past the latest byte received.
    std::uint64_t end() const { return end_; }

    struct Block {
        std::shared_ptr<const std::string> bytes;  // shared with the jobs that decode from it
        std::uint64_t start = 0;                   // reply position of the first byte
        std::int64_t receivedBefore = 0;
        const char* data() const { return bytes->data(); }
        std::size_t size() const { return bytes->size(); }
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
        std::uint64_t outputRoom;  // counted in heldBytes() until the job is taken
        std::future<Decoded> result;
    };

    std::uint64_t OutputRoom(const File& entry) const;
    std::uint64_t KeptBytes() const;
    void Queue(const File& entry, std::uint64_t length);

    WorkPool& pool_;
    unsigned threads_;
    std::size_t jobLimit_;
    std::uint64_t heldBound_;
    const std::vector<File>* entries_ = nullptr;
    std::deque<Block> blocks_;
    std::uint64_t end_ = 0;
    std::deque<Job> jobs_;
    std::uint64_t jobsRoom_ = 0;  // the outputRoom of every job in jobs_
    std::uint64_t mostHeld_ = 0;
    // The next entry to look at for a job, and where its stream should begin.
    std::size_t nextIndex_ = 0;
    std::uint64_t nextStart_ = 0;
    bool ahead_ = false;
    // The jobs in flight, dropped together when they are no longer wanted; each reply has its
    // own.
    JobGroup group_;
};

}  // namespace engine
