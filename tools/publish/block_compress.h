#pragma once
// bzip2 compression on every core that still makes ONE standard stream: the input is cut into
// chunks that each fill one block of level 9, the chunks are compressed side by side on a pool,
// and their blocks are spliced bit by bit behind one header, followed by one end magic with the
// combined CRC. Older launchers end a file at its stream end, so a file never becomes several
// streams. The output decompresses with any bzip2 decoder.
//
// One thread feeds an encoder; the pool, and a bound of two chunks in flight per pool thread,
// are shared by every encoder of the process, so memory stays a few blocks per core however
// many files are compressed at once and however large they are.

#include "engine/bz2_bits.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <vector>

namespace publish {

class BlockCompressor {
public:
    // Takes each piece of the stream, in order. Whatever it throws passes through.
    using Emit = std::function<void(const char* data, std::size_t size)>;

    // Input bytes one block of level 9 holds after bzip2's first run-length stage.
    static constexpr std::size_t BlockCapacity = 900000 - 19;

    explicit BlockCompressor(Emit emit);
    ~BlockCompressor();
    BlockCompressor(const BlockCompressor&) = delete;
    BlockCompressor& operator=(const BlockCompressor&) = delete;

    void Feed(const char* data, std::size_t size);
    // Ends the stream. Throws PublishError when the compressor fails.
    void Finish();

    // One complete stream of `size` bytes cut into blocks (the pieces of the splice); any
    // thread.
    struct Block {
        std::vector<char> stream;  // a one-block stream of level 9
        std::uint64_t endBit = 0;  // where its end magic begins
        std::uint32_t crc = 0;
    };
    static std::vector<Block> CompressChunk(const char* data, std::size_t size);

private:
    void CutChunk();
    void SpliceOldest();

    Emit emit_;
    std::vector<char> chunk_;
    std::size_t runLength_ = 0;    // the run of equal bytes at the chunk's end
    std::size_t stageLength_ = 0;  // the chunk's length after the run-length stage, that run aside
    std::deque<std::future<std::vector<Block>>> inFlight_;
    engine::bz2::BitWriter writer_;
    std::uint32_t combinedCrc_ = 0;
    bool finished_ = false;
};

}  // namespace publish
