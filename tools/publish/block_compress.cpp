#include "publish/block_compress.h"

#include "engine/bz2/bits.h"
#include "engine/bz2/work_pool.h"
#include "publish/publish_error.h"

#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>

namespace publish {

namespace {

namespace bz2 = engine::bz2;

// Every buffer of a chunk or a block has room for the largest chunk and its stream: buffers go
// round between the reader, the pool and the splice with that room kept, so nothing large is
// freed and allocated again. Memory stays what the chunks in flight touch, without fragments
// left in the heaps of the threads that happened to free them. Any thread.
constexpr std::size_t BufferBytes =
    BlockCompressor::MaxChunkBytes + BlockCompressor::MaxChunkBytes / 100 + 600;

class Buffers {
public:
    explicit Buffers(std::size_t keep) : keep_(keep) {}

    // An empty buffer with BufferBytes of room.
    std::vector<char> Take() {
        std::vector<char> buffer;
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                buffer = std::move(free_.back());
                free_.pop_back();
            }
        }
        buffer.clear();
        buffer.reserve(BufferBytes);
        return buffer;
    }

    void Give(std::vector<char> buffer) {
        const std::lock_guard lock(mutex_);
        if (free_.size() < keep_ && buffer.capacity() >= BufferBytes) {
            free_.push_back(std::move(buffer));
        }
    }

private:
    std::size_t keep_;
    std::mutex mutex_;
    std::vector<std::vector<char>> free_;
};

Buffers& Store() {
    // The chunks in flight hold two buffers each at most, and each encoder fills one more.
    static Buffers buffers(8 * static_cast<std::size_t>(engine::WorkPool::LogicalProcessors()));
    return buffers;
}

// A chunk's bytes go back to the store when the pool and the tap are both done with them.
struct ChunkBytes {
    std::vector<char> bytes;
    ~ChunkBytes() { Store().Give(std::move(bytes)); }
};

engine::WorkPool& Pool() {
    // The store outlives the pool: jobs still ending give their buffers back to it.
    Store();
    static engine::WorkPool pool;
    return pool;
}

// Chunks in flight over every compressor of the process: files compressed side by side share
// the memory bound of one. Three per pool thread: one block may take several times as long as
// the average, and the splice takes blocks in order, so with fewer places the threads would
// run dry behind one slow block while the blocks after it, done, hold every place.
std::counting_semaphore<>& Permits() {
    static std::counting_semaphore<> permits(3 * static_cast<std::ptrdiff_t>(Pool().threadCount()));
    return permits;
}

// libbz2 asks for the same few arrays (7.6 MB at level 9) for every block; each thread keeps
// its own from one block to the next instead of mapping and clearing them anew.
class StateMemory {
public:
    void* Allocate(std::size_t size) {
        for (Entry& entry : entries_) {
            if (!entry.used && entry.size == size) {
                entry.used = true;
                return entry.memory.get();
            }
        }
        // Sizes no longer asked for make room first.
        std::erase_if(entries_, [](const Entry& entry) { return !entry.used; });
        entries_.push_back({size, std::make_unique_for_overwrite<char[]>(size), true});
        return entries_.back().memory.get();
    }

    void Release(void* memory) {
        for (Entry& entry : entries_) {
            if (entry.memory.get() == memory) {
                entry.used = false;
            }
        }
    }

private:
    struct Entry {
        std::size_t size = 0;
        std::unique_ptr<char[]> memory;
        bool used = false;
    };
    std::vector<Entry> entries_;
};

void* AllocateState(void* opaque, int items, int size) {
    try {
        return static_cast<StateMemory*>(opaque)->Allocate(static_cast<std::size_t>(items) *
                                                           static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return nullptr;  // libbz2 reports it as BZ_MEM_ERROR
    }
}

void ReleaseState(void* opaque, void* memory) {
    static_cast<StateMemory*>(opaque)->Release(memory);
}

// One compressor's life: its memory goes back to the thread's store on every path.
class Compressor {
public:
    explicit Compressor(StateMemory& memory) {
        stream_.bzalloc = AllocateState;
        stream_.bzfree = ReleaseState;
        stream_.opaque = &memory;
        if (const int status = BZ2_bzCompressInit(&stream_, 9, 0, 0); status != BZ_OK) {
            throw PublishError(QStringLiteral("bzip2 failed with code %1.").arg(status));
        }
    }
    ~Compressor() { BZ2_bzCompressEnd(&stream_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    bz_stream& stream() { return stream_; }
    std::uint64_t totalOut() const {
        return (std::uint64_t{stream_.total_out_hi32} << 32) | stream_.total_out_lo32;
    }

private:
    bz_stream stream_{};
};

void Check(int status, int expected) {
    if (status != expected) {
        throw PublishError(QStringLiteral("bzip2 failed with code %1.").arg(status));
    }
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

BlockCompressor::BlockCompressor(Emit emit, Tap tap)
    : emit_(std::move(emit)), fill_(BlockCapacity, MaxChunkBytes) {
    if (tap) {
        tap_.emplace(std::move(tap));
    }
    writer_.Put(('B' << 24) | ('Z' << 16) | ('h' << 8) | '9', 32);
}

BlockCompressor::~BlockCompressor() {
    // Chunks still on the pool finish on their own; their results are dropped.
    for (auto& chunk : inFlight_) {
        chunk.blocks.wait();
        Permits().release();
    }
}

std::vector<BlockCompressor::Block> BlockCompressor::CompressChunk(const char* data,
                                                                   std::size_t size) {
    thread_local StateMemory memory;
    // libbz2's bound on the stream of `size` bytes, or of a full block; more when it is short.
    std::vector<char> out = Store().Take();
    out.resize(std::min(size, BlockCapacity) * 101 / 100 + 600);
    bool spilled = false;
    {
        Compressor compressor(memory);
        bz_stream& stream = compressor.stream();
        stream.next_in = const_cast<char*>(data);
        stream.next_out = out.data();
        stream.avail_out = static_cast<unsigned>(out.size());
        // All but the last byte first: libbz2 ends a block before its input ends only when the
        // chunk holds more than one block.
        if (size > 1) {
            stream.avail_in = static_cast<unsigned>(size - 1);
            Check(BZ2_bzCompress(&stream, BZ_RUN), BZ_RUN_OK);
            spilled = compressor.totalOut() != 0;
        }
        if (!spilled) {
            stream.avail_in += size > 0 ? 1 : 0;
            for (;;) {
                const int status = BZ2_bzCompress(&stream, BZ_FINISH);
                if (status == BZ_STREAM_END) {
                    break;
                }
                Check(status, BZ_FINISH_OK);
                const auto used = static_cast<std::size_t>(compressor.totalOut());
                out.resize(out.size() * 2);
                stream.next_out = out.data() + used;
                stream.avail_out = static_cast<unsigned>(out.size() - used);
            }
            Block block;
            out.resize(static_cast<std::size_t>(compressor.totalOut()));
            block.stream = std::move(out);
            block.endBit = EndMagicBit(block.stream);
            const auto* bytes = reinterpret_cast<const unsigned char*>(block.stream.data());
            // A one-block stream's CRC is its block's.
            block.crc =
                static_cast<std::uint32_t>(bz2::ReadBits(bytes, block.endBit + bz2::MagicBits, 32));
            // Moved, not copied from a list: the buffer goes round with its room.
            std::vector<Block> blocks;
            blocks.push_back(std::move(block));
            return blocks;
        }
    }
    Store().Give(std::move(out));
    // The cutting rule and this libbz2 disagree: halve until each half fills one block.
    std::vector<Block> blocks = CompressChunk(data, size / 2);
    std::vector<Block> second = CompressChunk(data + size / 2, size - size / 2);
    for (Block& b : second) {
        blocks.push_back(std::move(b));
    }
    return blocks;
}

void BlockCompressor::Feed(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (size > 0 && chunk_.capacity() < BufferBytes) {
        std::vector<char> buffer = Store().Take();
        buffer.assign(chunk_.begin(), chunk_.end());
        chunk_ = std::move(buffer);
    }
    while (size > 0) {
        const std::size_t taken = fill_.Take(bytes, size);
        chunk_.insert(chunk_.end(), data, data + taken);
        data += taken;
        bytes += taken;
        size -= taken;
        if (size > 0) {
            CutChunk(false);
            fill_.Reset();
        }
    }
}

bool BlockCompressor::OldestDone() const {
    return !inFlight_.empty() &&
           inFlight_.front().blocks.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void BlockCompressor::CutChunk(bool last) {
    if (chunk_.empty()) {
        return;
    }
    // What is done goes out first, so the file grows while the pool works.
    while (OldestDone()) {
        SpliceOldest();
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
    auto chunk = std::make_shared<ChunkBytes>();
    chunk->bytes = std::move(chunk_);
    chunk_ = last ? std::vector<char>{} : Store().Take();
    auto promise = std::make_shared<std::promise<std::vector<Block>>>();
    inFlight_.push_back({promise->get_future(), chunksCut_++});
    Pool().Queue([promise, chunk] {
        try {
            promise->set_value(CompressChunk(chunk->bytes.data(), chunk->bytes.size()));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (tap_) {
        tap_->Push(ChunkTap::Chunk(chunk, &chunk->bytes), last && chunksCut_ == 1);
    }
}

void BlockCompressor::SpliceOldest() {
    InFlight oldest = std::move(inFlight_.front());
    inFlight_.pop_front();
    oldest.blocks.wait();
    // The chunk's memory is free once the tap has seen it too.
    struct Release {
        ~Release() { Permits().release(); }
    } release;
    if (tap_) {
        tap_->WaitConsumed(oldest.number + 1);
    }
    std::vector<Block> blocks = oldest.blocks.get();
    for (Block& block : blocks) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.stream.data());
        writer_.Append(bytes, block.stream.size(), bz2::HeaderBits, block.endBit - bz2::HeaderBits);
        combinedCrc_ = bz2::CombineCrc(combinedCrc_, block.crc);
        Store().Give(std::move(block.stream));
    }
    const std::vector<char>& whole = writer_.wholeBytes();
    if (!whole.empty()) {
        emit_(whole.data(), whole.size());
        writer_.DropWholeBytes();
    }
}

void BlockCompressor::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    CutChunk(true);
    while (!inFlight_.empty()) {
        SpliceOldest();
    }
    writer_.Put(bz2::EndMagic, bz2::MagicBits);
    writer_.Put(combinedCrc_, 32);
    const std::vector<char> rest = writer_.Take();
    emit_(rest.data(), rest.size());
}

}  // namespace publish
