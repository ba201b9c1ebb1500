#pragma once
// The publisher's stream as it is spliced: bits appended at any bit offset, most significant
// bit of each byte first, copied seven bytes at a time, so joining the blocks of a large file
// costs little beside compressing them. One thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace publish {

class BitSplice {
public:
    // The low `count` (at most 56) bits of `value`.
    void Put(std::uint64_t value, int count);
    // Bits [`bit`, `bit` + `count`) of the `size` bytes at `bytes`; the range lies inside them.
    void Append(const unsigned char* bytes, std::size_t size, std::uint64_t bit,
                std::uint64_t count);
    // The whole bytes made so far; the bits of a byte not yet full stay in the splice.
    const std::vector<char>& wholeBytes() const { return bytes_; }
    // Drops the whole bytes (they were handed on), keeping the buffer for the next.
    void DropWholeBytes() { bytes_.clear(); }
    // Everything, the last byte padded with zero bits; the splice is empty afterwards.
    std::vector<char> Take();

private:
    std::vector<char> bytes_;
    std::uint64_t pending_ = 0;  // `pendingCount_` (below 8) bits, in the top bits
    int pendingCount_ = 0;
};

}  // namespace publish
