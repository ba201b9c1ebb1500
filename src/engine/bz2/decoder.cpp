#include "engine/bz2/decoder.h"

#include "engine/assertion.h"

namespace engine {

Bz2Decoder::Bz2Decoder() = default;

Bz2Decoder::~Bz2Decoder() {
    End();
}

void Bz2Decoder::Start() {
    End();
    stream_ = bz_stream{};
    ENGINE_ASSERT(BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK);
}

void Bz2Decoder::End() {
    if (active()) {
        BZ2_bzDecompressEnd(&stream_);
    }
}

Bz2Decoder::Step Bz2Decoder::Decompress(const char* input, std::size_t inputSize, char* output,
                                        std::size_t outputSize) {
    // The library's counts are 32-bit; callers hand blocks of a transfer and a 64 KiB buffer.
    const unsigned in = static_cast<unsigned>(inputSize);
    const unsigned out = static_cast<unsigned>(outputSize);
    stream_.next_in = const_cast<char*>(input);
    stream_.avail_in = in;
    stream_.next_out = output;
    stream_.avail_out = out;
    const int status = BZ2_bzDecompress(&stream_);
    if (!active()) {
        return Step{status, 0, 0};
    }
    return Step{status, in - stream_.avail_in, out - stream_.avail_out};
}

std::uint64_t Bz2Decoder::totalIn() const {
    return (static_cast<std::uint64_t>(stream_.total_in_hi32) << 32) | stream_.total_in_lo32;
}

}  // namespace engine
