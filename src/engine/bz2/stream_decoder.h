#pragma once
// The decompression stage of the download pipeline: one bzip2 stream at a time, decoded by
// libbz2 in sequence for small streams and block-parallel on the run's decoding pool
// (run_executor.h) for large ones. Both give the same bytes and refuse the same streams; see
// ParallelBz2Decoder. Owned and used by one thread; the pool starts with the first large stream.

#include "engine/bz2/decoder.h"
#include "engine/bz2/parallel_decoder.h"
#include "engine/bz2/run_executor.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {

class Bz2StreamDecoder {
public:
    // Streams declared at least this long (compressed bytes) decode on the pool: below it the
    // pool would hardly have two blocks to share.
    static constexpr std::int64_t ParallelFrom = 1 << 20;

    // Large streams decode on `executor`'s decoding pool; the executor belongs to the caller
    // and must outlive the decoder. With one decoding thread every stream stays sequential.
    explicit Bz2StreamDecoder(RunExecutor& executor);
    ~Bz2StreamDecoder();
    Bz2StreamDecoder(const Bz2StreamDecoder&) = delete;
    Bz2StreamDecoder& operator=(const Bz2StreamDecoder&) = delete;

    // Begins a new stream (ending the one in progress) of `declaredSize` compressed bytes as
    // the list gives it (negative when unknown).
    void Start(std::int64_t declaredSize);
    // At most `piecesInFlight` pieces of a large stream wait (ParallelBz2Decoder): decoders that
    // run side by side on the one pool share the memory bound of one. 0: the pool's threads + 1.
    // Before the first Start.
    void LimitPiecesInFlight(std::size_t piecesInFlight);
    void End();
    bool active() const { return parallelInUse_ ? parallel_->active() : sequential_.active(); }
    Bz2Decoder::Step Decompress(const char* input, std::size_t inputSize, char* output,
                                std::size_t outputSize);
    // The stream decodes in sequence: output left in the decoder after its input is used up is
    // ready at once (the parallel decoder would wait for its pool instead).
    bool sequential() const { return !parallelInUse_; }
    unsigned threads() const { return executor_.decodingThreads(); }
    std::uint64_t totalIn() const {
        return parallelInUse_ ? parallel_->totalIn() : sequential_.totalIn();
    }

private:
    RunExecutor& executor_;
    std::size_t piecesInFlight_ = 0;
    Bz2Decoder sequential_;
    std::unique_ptr<ParallelBz2Decoder> parallel_;
    bool parallelInUse_ = false;
};

}  // namespace engine
