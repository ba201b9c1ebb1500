#pragma once
// How many input bytes one bzip2 block takes. bzip2's first stage turns each run of 4 to 255
// equal bytes into four bytes and a count, and a compressor takes no more input once the
// block holds its capacity of stage bytes; counting that stage the way the compressor does
// cuts chunks that fill exactly one block each. Not thread-safe: one cutter per stream.

#include <cstddef>

namespace publish {

class BlockFill {
public:
    // `capacity`: stage bytes one block holds; `maxBytes`: input bytes one block may take
    // at most, so runs that shrink to little cannot make a chunk as large as the file.
    BlockFill(std::size_t capacity, std::size_t maxBytes);

    // How many of the `size` bytes at `data` the current block still takes, in order. Fewer
    // than `size`: the block is full; call Reset before offering the rest.
    std::size_t Take(const unsigned char* data, std::size_t size);
    // Starts the next block.
    void Reset();
    // Input bytes taken since the last Reset.
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t capacity_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    std::size_t flushed_ = 0;    // stage bytes of the runs that ended
    unsigned char runByte_ = 0;  // the run still open, of `runLength_` bytes (1 to 255)
    std::size_t runLength_ = 0;
};

}  // namespace publish
