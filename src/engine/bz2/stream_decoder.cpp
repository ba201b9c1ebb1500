/*
 * Routes each stream to one of two decoders: Start chooses by thread count and declared size, and
 * Decompress follows that choice until the next Start.
 */
#include "engine/bz2/stream_decoder.h"

namespace engine {

Bz2StreamDecoder::Bz2StreamDecoder(RunExecutor& executor) : executor_(executor) {}

Bz2StreamDecoder::~Bz2StreamDecoder() {
    End();
}

void Bz2StreamDecoder::Start(std::int64_t declaredSize) {
    End();
    // A negative (unknown) size falls below the threshold, so that stream decodes in sequence;
    // 1,048,576 bytes is the first size to go parallel.
    parallelInUse_ = threads() > 1 && declaredSize >= ParallelFrom;
    if (!parallelInUse_) {
        sequential_.Start();
        return;
    }
    // Kept for later large streams. The piece limit goes in only at construction, so
    // LimitPiecesInFlight discards the object.
    if (parallel_ == nullptr) {
        parallel_ = std::make_unique<ParallelBz2Decoder>(executor_.decodingPool(), piecesInFlight_);
    }
    parallel_->Start(static_cast<std::uint64_t>(declaredSize));
}

void Bz2StreamDecoder::LimitPiecesInFlight(std::size_t piecesInFlight) {
    End();
    parallel_.reset();
    piecesInFlight_ = piecesInFlight;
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
