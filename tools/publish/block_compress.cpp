#include "publish/block_compress.h"

#include "engine/work_pool.h"
#include "publish/publish_error.h"

#include <bzlib.h>

#include <memory>
#include <semaphore>

namespace publish {

namespace {

namespace bz2 = engine::bz2;

engine::WorkPool& Pool() {
    static engine::WorkPool pool;
    return pool;
}

// Chunks in flight over every compressor of the process: files compressed side by side share
// the memory bound of one.
std::counting_semaphore<>& Permits() {
    static std::counting_semaphore<> permits(2 * static_cast<std::ptrdiff_t>(Pool().threadCount()));
    return permits;
}

// Length of a run of `run` equal bytes after the first stage: four bytes and a count byte for
// every full 255, the rest as it is below four.
std::size_t StageLength(std::size_t run) {
    const std::size_t full = run / 255;
    const std::size_t rest = run % 255;
    return full * 5 + (rest >= 4 ? 5 : rest);
}

// Where the end magic of a complete stream begins (the stream ends with it, the CRC and up to
// seven bits of padding).
std::uint64_t EndMagicBit(const std::vector<char>& stream) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    for (std::uint64_t pad = 0; pad < 8; ++pad) {
        const std::uint64_t bit = stream.size() * 8 - pad - bz2::MagicBits - 32;
        if (bz2::ReadBits(bytes, bit, bz2::MagicBits) == bz2::EndMagic) {
            return bit;
        }
    }
    throw PublishError(QStringLiteral("bzip2 made a stream without an end."));
}

}  // namespace

BlockCompressor::BlockCompressor(Emit emit) : emit_(std::move(emit)) {
    chunk_.reserve(BlockCapacity);
    writer_.Put(('B' << 24) | ('Z' << 16) | ('h' << 8) | '9', 32);
}

BlockCompressor::~BlockCompressor() {
    // Chunks still on the pool finish on their own; their results are dropped.
    for (auto& future : inFlight_) {
        future.wait();
        Permits().release();
    }
}

std::vector<BlockCompressor::Block> BlockCompressor::CompressChunk(const char* data,
                                                                   std::size_t size) {
    Block block;
    block.stream.resize(size + size / 100 + 600);
    auto length = static_cast<unsigned>(block.stream.size());
    const int status =
        BZ2_bzBuffToBuffCompress(block.stream.data(), &length, const_cast<char*>(data),
                                 static_cast<unsigned>(size), 9, 0, 0);
    if (status != BZ_OK) {
        throw PublishError(QStringLiteral("bzip2 failed with code %1.").arg(status));
    }
    block.stream.resize(length);
    block.endBit = EndMagicBit(block.stream);
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.stream.data());
    block.crc = static_cast<std::uint32_t>(bz2::ReadBits(bytes, block.endBit + bz2::MagicBits, 32));
    const auto firstCrc =
        static_cast<std::uint32_t>(bz2::ReadBits(bytes, bz2::HeaderBits + bz2::MagicBits, 32));
    // One block's CRC is the stream's; a chunk that filled two blocks after all is halved.
    if (firstCrc == block.crc || size < 2) {
        return {std::move(block)};
    }
    std::vector<Block> blocks = CompressChunk(data, size / 2);
    std::vector<Block> second = CompressChunk(data + size / 2, size - size / 2);
    for (Block& b : second) {
        blocks.push_back(std::move(b));
    }
    return blocks;
}

void BlockCompressor::Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char byte = data[i];
        const bool continues = !chunk_.empty() && chunk_.back() == byte;
        const std::size_t run = continues ? runLength_ + 1 : 1;
        const std::size_t stage = continues ? stageLength_ : stageLength_ + StageLength(runLength_);
        // The block must hold the chunk whatever the run becomes: a margin of one count byte.
        if (stage + StageLength(run) + 1 > BlockCapacity) {
            CutChunk();
            runLength_ = 1;
            stageLength_ = 0;
        } else {
            runLength_ = run;
            stageLength_ = stage;
        }
        chunk_.push_back(byte);
    }
}

void BlockCompressor::CutChunk() {
    if (chunk_.empty()) {
        return;
    }
    // A compressor holding chunks splices its own to free a place; one holding none waits for
    // the others, which never wait while they hold any.
    for (;;) {
        if (Permits().try_acquire()) {
            break;
        }
        if (inFlight_.empty()) {
            Permits().acquire();
            break;
        }
        SpliceOldest();
    }
    auto promise = std::make_shared<std::promise<std::vector<Block>>>();
    inFlight_.push_back(promise->get_future());
    auto chunk = std::make_shared<std::vector<char>>(std::move(chunk_));
    chunk_ = {};
    chunk_.reserve(BlockCapacity);
    Pool().Queue([promise, chunk] {
        try {
            promise->set_value(CompressChunk(chunk->data(), chunk->size()));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
}

void BlockCompressor::SpliceOldest() {
    std::future<std::vector<Block>> oldest = std::move(inFlight_.front());
    inFlight_.pop_front();
    oldest.wait();
    Permits().release();
    std::vector<Block> blocks = oldest.get();
    for (const Block& block : blocks) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.stream.data());
        writer_.PutBits(bytes, bz2::HeaderBits, block.endBit - bz2::HeaderBits);
        combinedCrc_ = bz2::CombineCrc(combinedCrc_, block.crc);
    }
    const std::vector<char> whole = writer_.TakeWholeBytes();
    if (!whole.empty()) {
        emit_(whole.data(), whole.size());
    }
}

void BlockCompressor::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    CutChunk();
    while (!inFlight_.empty()) {
        SpliceOldest();
    }
    writer_.Put(static_cast<std::uint32_t>(bz2::EndMagic >> 24), 24);
    writer_.Put(static_cast<std::uint32_t>(bz2::EndMagic & 0xFFFFFF), 24);
    writer_.Put(combinedCrc_, 32);
    const std::vector<char> rest = writer_.Take();
    emit_(rest.data(), rest.size());
}

}  // namespace publish
