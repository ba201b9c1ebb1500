/*
 * Runs one libbz2 stream at a time, made anew by Start and destroyed by End, and reports each
 * call's progress as bytes consumed and produced.
 */
#include "engine/bz2/decoder.h"

namespace engine {

Bz2Decoder::Bz2Decoder() = default;

Bz2Decoder::~Bz2Decoder() {
    End();
}

void Bz2Decoder::Start() {
    End();
    // Must follow End, which stores the old stream's count here.
    endedTotalIn_ = 0;
    stream_.emplace();
}

void Bz2Decoder::End() {
    if (active()) {
        // Saved before the reset destroys the stream that holds the count.
        endedTotalIn_ = stream_->totalIn();
        stream_.reset();
    }
}

Bz2Decoder::Step Bz2Decoder::Decompress(const char* input, std::size_t inputSize, char* output,
                                        std::size_t outputSize) {
    if (!active()) {
        return Step{BZ_PARAM_ERROR, 0, 0};
    }
    // The library's counts are 32-bit; callers hand blocks of a transfer and a 64 KiB buffer.
    const unsigned in = static_cast<unsigned>(inputSize);
    const unsigned out = static_cast<unsigned>(outputSize);
    stream_->SetInput(input, in);
    stream_->SetOutput(output, out);
    const int status = stream_->Decompress();
    // Offered minus left: 100 bytes in with 30 left means 70 consumed.
    return Step{status, in - stream_->inputLeft(), out - stream_->outputLeft()};
}

std::uint64_t Bz2Decoder::totalIn() const {
    return active() ? stream_->totalIn() : endedTotalIn_;
}

}  // namespace engine
