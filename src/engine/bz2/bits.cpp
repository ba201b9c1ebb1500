/*
 * Reads and writes bit runs that need not start on a byte boundary, and wraps a single bzip2 block
 * as a stream of its own. BitWriter holds fewer than eight bits in pending_ between calls and
 * moves full bytes to bytes_; OneBlockStream builds on it and on ReadBits.
 */
#include "engine/bz2/bits.h"

namespace engine::bz2 {

std::uint64_t ReadBits(const unsigned char* bytes, std::uint64_t bit, int count) {
    std::uint64_t value = 0;
    std::uint64_t byte = bit / 8;
    int skip = static_cast<int>(bit % 8);
    int have = 0;
    // Gather whole bytes until the wanted bits are inside, then cut off both ends.
    while (have < skip + count) {
        // For bit 5 and count 6, two bytes are gathered, the shift by 16 - 5 - 6 = 5 drops the
        // tail and the mask drops the head. At most 7 + 48 bits are needed, so 56 gathered bits
        // fit in value.
        value = (value << 8) | bytes[byte++];
        have += 8;
    }
    value >>= have - skip - count;
    return value & ((std::uint64_t{1} << count) - 1);
}

BitWriter::BitWriter(std::size_t reserveBytes) {
    bytes_.reserve(reserveBytes);
}

void BitWriter::Put(std::uint32_t value, int count) {
    if (count == 0) {
        return;
    }
    // At most 7 waiting bits and 32 new ones meet here, well within 64.
    pending_ = (pending_ << count) | (value & ((std::uint64_t{1} << count) - 1));
    pendingCount_ += count;
    bits_ += static_cast<std::uint64_t>(count);
    while (pendingCount_ >= 8) {
        pendingCount_ -= 8;
        bytes_.push_back(static_cast<char>((pending_ >> pendingCount_) & 0xFF));
    }
    pending_ &= (std::uint64_t{1} << pendingCount_) - 1;
}

void BitWriter::PutBits(const unsigned char* bytes, std::uint64_t bit, std::uint64_t count) {
    // Up to the source's next byte boundary one bit at a time, then whole source bytes.
    while (count > 0 && bit % 8 != 0) {
        Put(static_cast<std::uint32_t>((bytes[bit / 8] >> (7 - bit % 8)) & 1), 1);
        ++bit;
        --count;
    }
    const unsigned char* source = bytes + bit / 8;
    if (pendingCount_ == 0) {
        const std::uint64_t whole = count / 8;
        bytes_.insert(bytes_.end(), reinterpret_cast<const char*>(source),
                      reinterpret_cast<const char*>(source + whole));
        bits_ += whole * 8;
        source += whole;
        count -= whole * 8;
    } else {
        // The destination is out of step with the source: every byte splits over two.
        const int shift = pendingCount_;
        // With 101 waiting and source byte 11001010, the byte written is 10111001 and 010 is
        // carried on. The number of waiting bits stays the same, so pendingCount_ is left alone.
        std::uint32_t carry = static_cast<std::uint32_t>(pending_);
        while (count >= 8) {
            const std::uint32_t next = *source++;
            bytes_.push_back(static_cast<char>(((carry << (8 - shift)) | (next >> shift)) & 0xFF));
            carry = next & ((1u << shift) - 1);
            bits_ += 8;
            count -= 8;
        }
        pending_ = carry;
    }
    if (count > 0) {
        Put(static_cast<std::uint32_t>(*source >> (8 - count)), static_cast<int>(count));
    }
}

std::vector<char> BitWriter::Take() {
    if (pendingCount_ > 0) {
        bytes_.push_back(static_cast<char>((pending_ << (8 - pendingCount_)) & 0xFF));
    }
    std::vector<char> out;
    out.swap(bytes_);
    bits_ = 0;
    pending_ = 0;
    pendingCount_ = 0;
    return out;
}

std::vector<char> BitWriter::TakeWholeBytes() {
    std::vector<char> out;
    // Unlike Take, this leaves bits_ alone, so bitCount() keeps counting across calls.
    out.swap(bytes_);
    return out;
}

std::vector<char> OneBlockStream(char level, const unsigned char* bytes, std::uint64_t bit,
                                 std::uint64_t count) {
    // Header, end magic and CRC take 14 bytes and a partial last byte one more, so 16 spare bytes
    // avoid regrowth.
    BitWriter writer(static_cast<std::size_t>(count / 8 + 16));
    writer.Put(('B' << 24) | ('Z' << 16) | ('h' << 8) | static_cast<unsigned char>(level), 32);
    writer.PutBits(bytes, bit, count);
    const auto blockCrc = static_cast<std::uint32_t>(ReadBits(bytes, bit + MagicBits, 32));
    writer.Put(static_cast<std::uint32_t>(EndMagic >> 24), 24);
    writer.Put(static_cast<std::uint32_t>(EndMagic & 0xFFFFFF), 24);
    writer.Put(blockCrc, 32);
    return writer.Take();
}

}  // namespace engine::bz2
