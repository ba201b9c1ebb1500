/*
 * Runs one bzip2 stream through the sequential or the parallel decoder and reports how their
 * outcomes differ. Both go through the same feeding loop, so a difference comes from the decoders
 * and not from how the input was offered. The comparison takes the sequential outcome as the
 * reference and answers an empty string when the two agree; a separate bit scan finds the block
 * and end magics in a stream.
 */
#include "bz2/bz2_compare.h"

#include "engine/bz2/bits.h"
#include "engine/bz2/decoder.h"
#include "engine/bz2/work_pool.h"

#include <bzlib.h>

#include <algorithm>

namespace testing_support {

namespace {

constexpr std::size_t BufferSize = 65536;

template <typename Decoder>
DecodeOutcome Drive(Decoder& decoder, const std::string& stream, std::size_t piece) {
    DecodeOutcome outcome;
    std::vector<char> buffer(BufferSize);
    for (std::size_t block = 0; block < stream.size(); block += piece) {
        const std::size_t size = std::min(piece, stream.size() - block);
        std::size_t offset = 0;
        // A step may take only part of the piece, for instance when the output buffer fills, so
        // the rest is offered again from where it stopped.
        while (offset < size) {
            const auto step = decoder.Decompress(stream.data() + block + offset, size - offset,
                                                 buffer.data(), buffer.size());
            offset += step.consumed;
            outcome.output.append(buffer.data(), step.produced);
            if (step.status == BZ_STREAM_END) {
                outcome.status = BZ_STREAM_END;
                // Bytes up to the end of the stream, leaving out what follows it: with pieces of
                // 7, an end 3 bytes into the third piece gives 14 + 3 = 17.
                outcome.position = block + offset;
                return outcome;
            }
            // An error leaves the position unset, which is why CompareOutcomes compares positions
            // only for BZ_STREAM_END and BZ_OK.
            if (step.status != BZ_OK) {
                outcome.status = step.status;
                return outcome;
            }
        }
    }
    outcome.status = BZ_OK;
    outcome.position = decoder.totalIn();
    return outcome;
}

}  // namespace

DecodeOutcome DecodeSequential(const std::string& stream, std::size_t piece) {
    engine::Bz2Decoder decoder;
    decoder.Start();
    return Drive(decoder, stream, piece);
}

DecodeOutcome DecodeParallel(engine::WorkPool& pool, const std::string& stream, std::size_t piece,
                             std::vector<engine::ParallelBz2Decoder::Cut> cuts,
                             std::uint64_t expectedSize) {
    engine::ParallelBz2Decoder decoder(pool);
    decoder.Start(expectedSize);
    decoder.CutAlsoAt(std::move(cuts));
    return Drive(decoder, stream, piece);
}

std::string CompareOutcomes(const DecodeOutcome& sequential, const DecodeOutcome& parallel) {
    if (sequential.status != parallel.status) {
        return "status " + std::to_string(parallel.status) + ", sequential " +
               std::to_string(sequential.status);
    }
    if (sequential.status == BZ_STREAM_END) {
        if (sequential.position != parallel.position) {
            return "ends after byte " + std::to_string(parallel.position) + ", sequential " +
                   std::to_string(sequential.position);
        }
        if (sequential.output != parallel.output) {
            return "output differs (" + std::to_string(parallel.output.size()) + " bytes, " +
                   "sequential " + std::to_string(sequential.output.size()) + ")";
        }
        return {};
    }
    if (sequential.status == BZ_OK && sequential.position != parallel.position) {
        return "took " + std::to_string(parallel.position) + " bytes, sequential " +
               std::to_string(sequential.position);
    }
    // Without a stream end the parallel decoder may have handed out less, but never other bytes:
    // against "abcd", "ab" passes while "abd" and "abcde" fail.
    if (sequential.output.compare(0, parallel.output.size(), parallel.output) != 0) {
        return "output is not a prefix of the sequential output (" +
               std::to_string(parallel.output.size()) + " bytes)";
    }
    return {};
}

std::vector<std::uint64_t> MagicPositions(const std::string& stream) {
    std::vector<std::uint64_t> positions;
    std::uint64_t window = 0;
    const std::uint64_t mask = (std::uint64_t{1} << 48) - 1;
    // Blocks start at any bit, not just on byte boundaries, so the window slides one bit at a
    // time, highest bit of each byte first.
    for (std::uint64_t bit = 0; bit < stream.size() * 8; ++bit) {
        const auto byte = static_cast<unsigned char>(stream[bit / 8]);
        window = ((window << 1) | ((byte >> (7 - bit % 8)) & 1)) & mask;
        // Before bit 47 the window is not full and the subtraction would wrap. A magic right after
        // the 4-byte stream header completes at bit 79 and is recorded as 32.
        if (bit >= 47 && (window == engine::bz2::BlockMagic || window == engine::bz2::EndMagic)) {
            positions.push_back(bit - 47);
        }
    }
    return positions;
}

}  // namespace testing_support
