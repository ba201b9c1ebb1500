/*
 * Joins bit runs of any length and alignment into one big-endian byte stream. Whole bytes collect
 * in a vector, while a remainder of at most seven bits waits at the top of a 64-bit word. Long
 * runs go through a word-wide loop, and their tail goes through the same path as single values, so
 * both must leave that remainder in the same form.
 */
#include "publish/bit_splice.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace publish {

namespace {

std::uint64_t LoadBigEndian(const unsigned char* bytes) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, 8);
    if constexpr (std::endian::native == std::endian::little) {
        value = __builtin_bswap64(value);
    }
    return value;
}

void StoreBigEndian(unsigned char* bytes, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        value = __builtin_bswap64(value);
    }
    std::memcpy(bytes, &value, 8);
}

// `count` (1 to 56) bits from bit `bit` on, right-aligned; the bytes read lie inside `size`.
std::uint64_t ReadBits(const unsigned char* bytes, std::size_t size, std::uint64_t bit, int count) {
    // For bit 13 and count 5, skip is 5, two bytes are gathered and the shift is 16 - 5 - 5 = 6.
    std::uint64_t value = 0;
    std::size_t byte = static_cast<std::size_t>(bit / 8);
    const int skip = static_cast<int>(bit % 8);
    int have = 0;
    while (have < skip + count) {
        value = (value << 8) | (byte < size ? bytes[byte] : 0);
        ++byte;
        have += 8;
    }
    // At most 63 bits gathered: skip below 8, count at most 56.
    value >>= have - skip - count;
    return value & ((std::uint64_t{1} << count) - 1);
}

}  // namespace

void BitSplice::Put(std::uint64_t value, int count) {
    // With nothing pending, a zero count would shift by 64 below, which is undefined.
    if (count == 0) {
        return;
    }
    value &= (std::uint64_t{1} << count) - 1;
    pending_ |= value << (64 - pendingCount_ - count);
    pendingCount_ += count;
    while (pendingCount_ >= 8) {
        bytes_.push_back(static_cast<char>(pending_ >> 56));
        pending_ <<= 8;
        pendingCount_ -= 8;
    }
}

void BitSplice::Append(const unsigned char* bytes, std::size_t size, std::uint64_t bit,
                       std::uint64_t count) {
    // Seven bytes a step while eight can be read; the 56 bits of a step and the pending bits
    // below 8 fit in one word.
    std::size_t out = bytes_.size();
    // Each store writes eight bytes but advances seven, so the last one needs spare room.
    bytes_.resize(out + static_cast<std::size_t>(count / 8) + 8);
    auto* target = reinterpret_cast<unsigned char*>(bytes_.data());
    std::uint64_t pending = pending_;
    const int pendingCount = pendingCount_;
    while (count >= 56 && bit / 8 + 8 <= size) {
        // The shift drops bits before the start; the mask keeps exactly 56, or leftovers would be
        // ORed into the next step's bits.
        const std::uint64_t word =
            (LoadBigEndian(bytes + bit / 8) << (bit % 8)) & ~std::uint64_t{0xFF};
        pending |= word >> pendingCount;
        StoreBigEndian(target + out, pending);
        out += 7;
        // The eighth byte stored was incomplete; it becomes the new remainder, its bit count
        // unchanged.
        pending <<= 56;
        bit += 56;
        count -= 56;
    }
    pending_ = pending;
    // Put appends at the vector's end, so the spare room must go first.
    bytes_.resize(out);
    while (count > 0) {
        const int step = static_cast<int>(std::min<std::uint64_t>(count, 56));
        Put(ReadBits(bytes, size, bit, step), step);
        bit += static_cast<std::uint64_t>(step);
        count -= static_cast<std::uint64_t>(step);
    }
}

std::vector<char> BitSplice::Take() {
    if (pendingCount_ > 0) {
        // Bits below the pending ones are already zero, which gives the padding.
        bytes_.push_back(static_cast<char>(pending_ >> 56));
    }
    pending_ = 0;
    pendingCount_ = 0;
    std::vector<char> out;
    out.swap(bytes_);
    return out;
}

}  // namespace publish
