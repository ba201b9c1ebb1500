#include "engine/bz2/stream_decoder.h"

namespace engine {

Bz2StreamDecoder::Bz2StreamDecoder(unsigned threads)
    : threads_(threads > 0 ? threads : WorkPool::LogicalProcessors()) {}

Bz2StreamDecoder::~Bz2StreamDecoder() {
    End();
    // The decoder goes before the pool it queues on.
    parallel_.reset();
}

void Bz2StreamDecoder::Start(std::int64_t declaredSize) {
    End();
    parallelInUse_ = threads_ > 1 && declaredSize >= ParallelFrom;
    if (!parallelInUse_) {
        sequential_.Start();
        return;
    }
    if (parallel_ == nullptr) {
        parallel_ = std::make_unique<ParallelBz2Decoder>(pool());
    }
    parallel_->Start(static_cast<std::uint64_t>(declaredSize));
}

WorkPool& Bz2StreamDecoder::pool() {
    if (sharedPool_ != nullptr) {
        return *sharedPool_;
    }
    if (pool_ == nullptr) {
        pool_ = std::make_unique<WorkPool>(threads_);
    }
    return *pool_;
}

void Bz2StreamDecoder::SharePool(WorkPool& pool, std::size_t piecesInFlight) {
    End();
    parallel_ = std::make_unique<ParallelBz2Decoder>(pool, piecesInFlight);
    pool_.reset();
    sharedPool_ = &pool;
    threads_ = pool.threadCount();
}

void Bz2StreamDecoder::End() {
    sequential_.End();
    if (parallel_ != nullptr) {
        parallel_->End();
    }
}

Bz2Decoder::Step Bz2StreamDecoder::Decompress(const char* input, std::size_t inputSize,
                                              char* output, std::size_t outputSize) {
    return parallelInUse_ ? parallel_->Decompress(input, inputSize, output, outputSize)
                          : sequential_.Decompress(input, inputSize, output, outputSize);
}

}  // namespace engine
