#pragma once
// Hands the chunks of a stream, in order, to one consumer on a thread of its own: the digests
// of a large file run beside its compression instead of on the thread that reads it. A stream
// of one chunk is consumed on the caller's thread, so a small file costs no thread.
//
// One producer thread calls Push and WaitConsumed; the consumer runs on the tap's thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace publish {

class ChunkTap {
public:
    using Chunk = std::shared_ptr<const std::vector<char>>;
    using Consume = std::function<void(const char* data, std::size_t size)>;

    explicit ChunkTap(Consume consume);
    // Stops the thread; chunks not yet consumed are dropped.
    ~ChunkTap();
    ChunkTap(const ChunkTap&) = delete;
    ChunkTap& operator=(const ChunkTap&) = delete;

    // Queues the next chunk. `last` with no chunk before it: consumed here and now.
    void Push(Chunk chunk, bool last);
    // Until the first `count` chunks were consumed. Rethrows what the consumer threw.
    void WaitConsumed(std::uint64_t count);

private:
    void Run();

    Consume consume_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> queue_;
    std::uint64_t pushed_ = 0;
    std::uint64_t consumed_ = 0;
    std::exception_ptr error_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace publish
