#pragma once
// Bit-level pieces of the bzip2 stream format, shared by the block-parallel decoder and the
// publisher's parallel compressor. A stream is "BZh" and a level digit, then blocks that each
// begin with the 48-bit block magic at any bit offset, then the 48-bit end magic and the 32-bit
// combined CRC, padded to a byte. Bits run from the most significant bit of each byte. Pure
// functions and values; any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine::bz2 {

inline constexpr std::uint64_t BlockMagic = 0x314159265359ULL;
inline constexpr std::uint64_t EndMagic = 0x177245385090ULL;
inline constexpr int MagicBits = 48;
inline constexpr int HeaderBits = 32;
// The block magic and the block CRC that follows it.
inline constexpr int BlockHeadBits = MagicBits + 32;

// The combined CRC after one more block, as the format defines it.
constexpr std::uint32_t CombineCrc(std::uint32_t combined, std::uint32_t blockCrc) {
    return ((combined << 1) | (combined >> 31)) ^ blockCrc;
}

// The most bits one block of `level` can take: every symbol of a full block at the longest
// code length, plus selectors, code tables and headers with room to spare. A candidate block
// longer than this cannot decode.
constexpr std::uint64_t MaxBlockBits(int level) {
    return static_cast<std::uint64_t>(level) * 100000u * 20u + 1000000u;
}

// `count` (at most 48) bits starting at bit `bit` of `bytes`; the caller makes sure they lie
// inside the buffer.
std::uint64_t ReadBits(const unsigned char* bytes, std::uint64_t bit, int count);

// Appends bits, most significant first, to a growing byte buffer.
class BitWriter {
public:
    explicit BitWriter(std::size_t reserveBytes = 0);
    // The low `count` (at most 32) bits of `value`.
    void Put(std::uint32_t value, int count);
    // `count` bits of `bytes` starting at bit `bit`.
    void PutBits(const unsigned char* bytes, std::uint64_t bit, std::uint64_t count);
    std::uint64_t bitCount() const { return bits_; }
    // The bytes, the last one padded with zero bits. The writer is empty afterwards.
    std::vector<char> Take();
    // The whole bytes written so far; bits of a byte not yet full stay in the writer.
    std::vector<char> TakeWholeBytes();

private:
    std::vector<char> bytes_;
    std::uint64_t bits_ = 0;
    std::uint64_t pending_ = 0;  // bits not yet in bytes_, right-aligned
    int pendingCount_ = 0;
};

// A complete stream of level `level` ('1'..'9') holding one block: bits [`bit`, `bit` + `count`)
// of `bytes`, which start with the block magic and CRC. Its end carries that block CRC, which
// is the combined CRC of a one-block stream.
std::vector<char> OneBlockStream(char level, const unsigned char* bytes, std::uint64_t bit,
                                 std::uint64_t count);

}  // namespace engine::bz2
