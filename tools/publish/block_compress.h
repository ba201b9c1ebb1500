#pragma once
// bzip2 compression on every core that still makes ONE standard stream: the input is cut into
// chunks that each fill one block of level 9, the chunks are compressed side by side on a pool,
// and their blocks are spliced bit by bit behind one header, followed by one end magic with the
// combined CRC. A launcher may end a file at its stream end, so a file never becomes several
// streams. The output decompresses with any bzip2 decoder.
//
// The feeding thread only cuts chunks (counting bzip2's first stage as libbz2 does, so no chunk
// is compressed twice) and splices what is done; a tap, when given, sees the input on a thread
// of its own. Nothing else is serial, so the pool sets the pace.
//
// One thread feeds an encoder; the pool, and a bound of chunks in flight per pool thread, are
// shared by every encoder of the process, so memory stays a few blocks per core however many
// files are compressed at once and however large they are.

#include "publish/bit_splice.h"
#include "publish/block_fill.h"
#include "publish/chunk_tap.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace publish {

class BlockCompressor {
public:
    // Takes each piece of the stream, in order. Whatever it throws passes through.
    using Emit = std::function<void(const char* data, std::size_t size)>;
    // Sees every input byte, in order, on a thread beside the compression (the digests of the
    // source); done when Finish returns. Whatever it throws passes through Feed or Finish.
    using Tap = ChunkTap::Consume;

    // Input bytes one block of level 9 holds after bzip2's first run-length stage.
    static constexpr std::size_t BlockCapacity = 900000 - 19;
    // Input bytes one chunk takes at most: runs that shrink to little in the first stage must
    // not make a chunk, and the memory in flight, as large as the file.
    static constexpr std::size_t MaxChunkBytes = 2 * BlockCapacity;

    explicit BlockCompressor(Emit emit, Tap tap = {});
    ~BlockCompressor();
    BlockCompressor(const BlockCompressor&) = delete;
    BlockCompressor& operator=(const BlockCompressor&) = delete;

    void Feed(const char* data, std::size_t size);
    // Ends the stream. Throws PublishError when the compressor fails.
    void Finish();

    // One complete stream of `size` bytes cut into blocks (the pieces of the splice); any
    // thread. A chunk that turns out to fill more than one block is halved until each does.
    struct Block {
        std::vector<char> stream;  // a one-block stream of level 9
        std::uint64_t endBit = 0;  // where its end magic begins
        std::uint32_t crc = 0;
    };
    static std::vector<Block> CompressChunk(const char* data, std::size_t size);

private:
    void CutChunk(bool last);
    bool OldestDone() const;
    void SpliceOldest();

    struct InFlight {
        std::future<std::vector<Block>> blocks;
        std::uint64_t number = 0;  // of the chunk in the stream, from 0
    };

    Emit emit_;
    std::optional<ChunkTap> tap_;
    BlockFill fill_;
    std::vector<char> chunk_;
    std::uint64_t chunksCut_ = 0;
    std::deque<InFlight> inFlight_;
    BitSplice writer_;
    std::uint32_t combinedCrc_ = 0;
    bool finished_ = false;
};

}  // namespace publish
