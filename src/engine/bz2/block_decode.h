#pragma once
// libbz2 as the decoder of one block cut out of a stream: the block's bits are wrapped as a
// complete one-block stream and decoded on their own. Pure functions; any thread.

#include "platform/memory.h"

#include <cstddef>
#include <cstdint>

namespace engine::bz2 {

// Bits [bit, bit + count) of `bytes`; they start with a block magic.
struct BitSpan {
    const unsigned char* bytes = nullptr;
    std::uint64_t bit = 0;
    std::uint64_t count = 0;
};

enum class BlockOutcome {
    Decoded,  // the bits are exactly one sound block
    Broken,   // the decoder failed inside these bits: whatever follows, the block is refused
    Unsure,   // the decoder wanted bits past the end: the block may reach further
};

struct DecodedBlock {
    BlockOutcome outcome = BlockOutcome::Unsure;
    std::uint32_t crc = 0;     // the block's CRC when Decoded
    std::uint64_t length = 0;  // bytes of output when Decoded
    // The output, unless it was longer than the cap: pages of its own (made on a pool thread and
    // let go on the pipeline's, they go back to the system at once), written as it comes.
    platform::PageBuffer output;
    bool outputKept = false;
};

// Decodes the block in `span` of a stream of level `level` ('1'..'9'). Output longer than
// `outputCap` is checked but not kept (outputKept false), so memory stays bounded.
DecodedBlock DecodeBlock(char level, BitSpan span, std::size_t outputCap);

// True when the sequential decoder, reading a stream from the block start in `span` with only
// these bits, already fails (damaged data, a wrong CRC, a missing magic); false when it would
// wait for more.
bool FailsWithin(char level, BitSpan span);

}  // namespace engine::bz2
