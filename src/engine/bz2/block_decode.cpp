#include "engine/bz2/block_decode.h"

#include "engine/bz2/bits.h"
#include "engine/bz2/bz_stream.h"

#include <algorithm>
#include <vector>

namespace engine::bz2 {

namespace {

constexpr std::size_t ScratchSize = 65536;

// One decompression of a whole input held in memory.
class Decompression {
public:
    explicit Decompression(std::vector<char>& input) {
        stream_.SetInput(input.data(), input.size());
    }

    // Runs until the stream ends, fails or the input is used up; `sink` takes every piece.
    template <typename Sink>
    int Run(Sink&& sink) {
        std::vector<char> scratch(ScratchSize);
        for (;;) {
            stream_.SetOutput(scratch.data(), scratch.size());
            const unsigned before = stream_.inputLeft();
            const int status = stream_.Decompress();
            const std::size_t produced = scratch.size() - stream_.outputLeft();
            if (produced > 0) {
                sink(scratch.data(), produced);
            }
            if (status != BZ_OK) {
                return status;
            }
            // No output and no input taken: the decoder waits for bits that are not there.
            if (produced == 0 && stream_.inputLeft() == before) {
                return BZ_OK;
            }
        }
    }
    unsigned remaining() const { return stream_.inputLeft(); }
    std::uint64_t taken() const { return stream_.totalIn(); }

private:
    DecompressStream stream_;
};

}  // namespace

DecodedBlock DecodeBlock(char level, BitSpan span, std::size_t outputCap) {
    std::vector<char> input = OneBlockStream(level, span.bytes, span.bit, span.count);
    DecodedBlock result;
    result.output = platform::PageBuffer(outputCap);
    // Without memory for it now, the output is decoded again when its turn comes.
    result.outputKept = result.output.valid();
    Decompression decompression(input);
    const int status = decompression.Run([&](const char* data, std::size_t size) {
        result.length += size;
        if (!result.outputKept) {
            return;
        }
        const std::size_t used = result.output.size();
        if (used + size > outputCap) {
            result.outputKept = false;
            result.output = {};
            return;
        }
        result.output.resize(used + size);
        std::copy_n(data, size, result.output.data() + used);
    });
    if (status == BZ_STREAM_END && decompression.remaining() == 0) {
        result.outcome = BlockOutcome::Decoded;
        result.crc = static_cast<std::uint32_t>(ReadBits(span.bytes, span.bit + MagicBits, 32));
        return result;
    }
    // The block's own bits end where the wrapper's end magic begins.
    const std::uint64_t ownBits = HeaderBits + span.count;
    result.outcome = status < 0 && decompression.taken() * 8 <= ownBits ? BlockOutcome::Broken
                                                                        : BlockOutcome::Unsure;
    result.output = {};
    result.outputKept = false;
    result.length = 0;
    return result;
}

bool FailsWithin(char level, BitSpan span) {
    BitWriter writer(static_cast<std::size_t>(span.count / 8 + 8));
    writer.Put(('B' << 24) | ('Z' << 16) | ('h' << 8) | static_cast<unsigned char>(level), 32);
    writer.PutBits(span.bytes, span.bit, span.count);
    const bool partial = writer.bitCount() % 8 != 0;
    std::vector<char> input = writer.Take();
    // A last byte padded with made-up bits is not given: only real bits may decide.
    if (partial) {
        input.pop_back();
    }
    Decompression decompression(input);
    const int status = decompression.Run([](const char*, std::size_t) {});
    return status < 0;
}

}  // namespace engine::bz2
