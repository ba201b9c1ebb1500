#pragma once
// The one owner of a run's pools. The decoding pool takes the block-parallel decoder's pieces
// and the bulk entries decoded ahead of every pipeline of the run (the run's own and those of
// the concurrent transfers); the flush pool takes the batch commits' flushes. Both keep the
// pool's rule (work_pool.h: a job never waits on the pool), so every borrower can share them.
//
// The executor lends the pools by reference: a Bz2StreamDecoder, StreamPipeline,
// ConcurrentFetch, BulkEntryDecoder or BatchCommit is given the executor and must be gone before
// it. Each pool starts its threads on first use, so a run that decodes nothing large and commits
// one file at a time starts none. The destructor runs what is still queued and joins every
// thread of both pools. Any thread may ask for a pool.

#include "engine/bz2/work_pool.h"

#include <memory>
#include <mutex>

namespace engine {

class RunExecutor {
public:
    // Flushes are waits for the device, not work for a core: a few at once let the file system
    // gather them into one journal commit; more add nothing.
    static constexpr unsigned MostFlushThreads = 8;

    // `decodingThreads` 0: one per logical processor the process may run on; 1: every stream
    // decodes in sequence and nothing is decoded ahead (the decoding pool is never made).
    explicit RunExecutor(unsigned decodingThreads = 0);
    ~RunExecutor();
    RunExecutor(const RunExecutor&) = delete;
    RunExecutor& operator=(const RunExecutor&) = delete;

    // The decoding pool's size, known before the pool is made.
    unsigned decodingThreads() const { return decodingThreads_; }
    WorkPool& decodingPool();
    // The flush pool: at most MostFlushThreads, at most one per logical processor.
    WorkPool& flushPool();

private:
    const unsigned decodingThreads_;
    std::mutex mutex_;  // guards the making of the pools
    std::unique_ptr<WorkPool> decoding_;
    std::unique_ptr<WorkPool> flush_;
};

}  // namespace engine
