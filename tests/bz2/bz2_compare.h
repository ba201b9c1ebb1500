#pragma once
// Drives the sequential and the block-parallel bzip2 decoders the way the download pipeline
// drives its decoder (transfer blocks of a given size, each handed on until it is used up, a
// 64 KiB output buffer) and compares what they did. Shared by the differential test table and
// the fuzz harness.

#include "engine/bz2/parallel_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {
class WorkPool;
}

namespace testing_support {

struct DecodeOutcome {
    int status = 0;      // BZ_STREAM_END, a negative error, or BZ_OK: input ended in the stream
    std::string output;  // everything handed out
    std::uint64_t position = 0;  // input taken: up to the stream end, or all of it
};

DecodeOutcome DecodeSequential(const std::string& stream, std::size_t piece);
DecodeOutcome DecodeParallel(engine::WorkPool& pool, const std::string& stream, std::size_t piece,
                             std::vector<engine::ParallelBz2Decoder::Cut> cuts = {},
                             std::uint64_t expectedSize = 0);

// Empty when the parallel decoder did what the sequential one did: the same end or refusal;
// after an end the same output and end position; otherwise output that the sequential decoder
// also gave (the parallel one hands out whole sound blocks only). Else a description.
std::string CompareOutcomes(const DecodeOutcome& sequential, const DecodeOutcome& parallel);

// Bit positions of every block magic in `stream` and of the end magic, found bit by bit.
std::vector<std::uint64_t> MagicPositions(const std::string& stream);

}  // namespace testing_support
