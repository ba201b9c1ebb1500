#include "publish/block_fill.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace publish {

namespace {

// Stage bytes of a run of `length` (0 to 255) equal bytes.
std::size_t StageBytes(std::size_t length) {
    return length < 4 ? length : 5;
}

// The first index in [from, end) whose byte repeats the one before it, or `end`; `from` is at
// least 1. Eight bytes at a time where the data has no pairs, which is most data.
std::size_t NextRepeat(const unsigned char* data, std::size_t from, std::size_t end) {
    std::size_t at = from;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        for (; at + 8 <= end; at += 8) {
            std::uint64_t before = 0;
            std::uint64_t here = 0;
            std::memcpy(&before, data + at - 1, 8);
            std::memcpy(&here, data + at, 8);
            const std::uint64_t diff = before ^ here;
            // The lowest flagged byte is the first zero byte of `diff`, exactly.
            const std::uint64_t zeros = (diff - ones) & ~diff & highs;
            if (zeros != 0) {
                return at + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
            }
        }
    }
    while (at < end && data[at] != data[at - 1]) {
        ++at;
    }
    return at;
}

// The first index in [from, end) whose byte is not `byte`, or `end`.
std::size_t RunEnd(const unsigned char* data, std::size_t from, std::size_t end,
                   unsigned char byte) {
    std::size_t at = from;
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = 0x0101010101010101ULL * byte;
        for (; at + 8 <= end; at += 8) {
            std::uint64_t here = 0;
            std::memcpy(&here, data + at, 8);
            if (const std::uint64_t diff = here ^ pattern; diff != 0) {
                return at + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
            }
        }
    }
    while (at < end && data[at] == byte) {
        ++at;
    }
    return at;
}

}  // namespace

BlockFill::BlockFill(std::size_t capacity, std::size_t maxBytes)
    : capacity_(capacity), maxBytes_(maxBytes) {}

void BlockFill::Reset() {
    bytes_ = 0;
    flushed_ = 0;
    runLength_ = 0;
}

std::size_t BlockFill::Take(const unsigned char* data, std::size_t size) {
    const std::size_t limit = std::min(size, maxBytes_ - bytes_);
    std::size_t at = 0;
    // The compressor takes one more byte while the runs ended so far fill less than the block;
    // the run still open is flushed into the block at its end, which has room for it.
    while (at < limit && flushed_ < capacity_) {
        if (runLength_ == 1 && data[at] != runByte_) {
            // A stretch of bytes that each differ from the one before: each ends a run of one.
            const std::size_t end = at + 1 < limit ? NextRepeat(data, at + 1, limit) : limit;
            const std::size_t taken = std::min(end - at, capacity_ - flushed_);
            flushed_ += taken;
            at += taken;
            runByte_ = data[at - 1];
            continue;
        }
        if (runLength_ > 0 && data[at] == runByte_) {
            // The open run goes on: its length only, and five stage bytes every 255.
            std::size_t left = RunEnd(data, at, limit, runByte_) - at;
            while (left > 0 && flushed_ < capacity_) {
                if (runLength_ == 255) {
                    flushed_ += StageBytes(runLength_);
                    runLength_ = 1;
                    --left;
                    ++at;
                    continue;
                }
                const std::size_t step = std::min(left, 255 - runLength_);
                runLength_ += step;
                left -= step;
                at += step;
            }
            continue;
        }
        const unsigned char byte = data[at++];
        if (runLength_ > 0 && byte == runByte_ && runLength_ < 255) {
            ++runLength_;
        } else {
            flushed_ += StageBytes(runLength_);
            runByte_ = byte;
            runLength_ = 1;
        }
    }
    bytes_ += at;
    return at;
}

}  // namespace publish
