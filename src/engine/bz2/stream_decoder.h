#pragma once
// The decompression stage of the download pipeline: one bzip2 stream at a time, decoded by
// libbz2 in sequence for small streams and block-parallel on a pool (one thread per logical
// processor) for large ones. Both give the same bytes and refuse the same streams; see
// ParallelBz2Decoder. Owned and used by one thread; the pool starts with the first large stream.

#include "engine/bz2/decoder.h"
#include "engine/bz2/parallel_decoder.h"
#include "engine/bz2/work_pool.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {

class Bz2StreamDecoder {
public:
    // Streams declared at least this long (compressed bytes) decode on the pool: below it the
    // pool would hardly have two blocks to share.
    static constexpr std::int64_t ParallelFrom = 1 << 20;

    // `threads` 0: one per logical processor; 1 keeps every stream sequential.
    explicit Bz2StreamDecoder(unsigned threads = 0);
    ~Bz2StreamDecoder();
    Bz2StreamDecoder(const Bz2StreamDecoder&) = delete;
    Bz2StreamDecoder& operator=(const Bz2StreamDecoder&) = delete;

    // Begins a new stream (ending the one in progress) of `declaredSize` compressed bytes as
    // the list gives it (negative when unknown).
    void Start(std::int64_t declaredSize);
    // Large streams decode on `pool` (the caller's; it must outlive the decoder) instead of a
    // pool of the decoder's own, with at most `piecesInFlight` pieces waiting: decoders that
    // run side by side share the threads and the memory bound of one. Before the first Start.
    void SharePool(WorkPool& pool, std::size_t piecesInFlight);
    void End();
    bool active() const { return parallelInUse_ ? parallel_->active() : sequential_.active(); }
    Bz2Decoder::Step Decompress(const char* input, std::size_t inputSize, char* output,
                                std::size_t outputSize);
    // The stream decodes in sequence: output left in the decoder after its input is used up is
    // ready at once (the parallel decoder would wait for its pool instead).
    bool sequential() const { return !parallelInUse_; }
    unsigned threads() const { return threads_; }
    // The pool large streams decode on (made on first use); other stages of the same pipeline
    // queue their work on it too.
    WorkPool& pool();
    std::uint64_t totalIn() const {
        return parallelInUse_ ? parallel_->totalIn() : sequential_.totalIn();
    }

private:
    unsigned threads_;
    Bz2Decoder sequential_;
    std::unique_ptr<WorkPool> pool_;
    WorkPool* sharedPool_ = nullptr;  // SharePool's, instead of pool_
    std::unique_ptr<ParallelBz2Decoder> parallel_;
    bool parallelInUse_ = false;
};

}  // namespace engine
