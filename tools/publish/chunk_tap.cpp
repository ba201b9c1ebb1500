/*
 * Passes chunks from one producer to a consumer callback through a mutex-guarded queue, with one
 * condition variable serving both directions. Push starts the worker at its first queued chunk,
 * Run consumes in order, and WaitConsumed blocks on the shared count. Once the consumer throws,
 * Run ends and later WaitConsumed calls rethrow the same exception.
 */
#include "publish/chunk_tap.h"

namespace publish {

ChunkTap::ChunkTap(Consume consume) : consume_(std::move(consume)) {}

ChunkTap::~ChunkTap() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so Run cannot test its condition and then sleep through the
        // wake-up.
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ChunkTap::Push(Chunk chunk, bool last) {
    if (last && pushed_ == 0) {
        ++pushed_;
        consume_(chunk->data(), chunk->size());
        const std::lock_guard lock(mutex_);
        ++consumed_;
        return;
    }
    // The thread first: when it cannot start, nothing waits for a chunk it would consume.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(chunk));
        ++pushed_;
    }
    changed_.notify_all();
}

void ChunkTap::WaitConsumed(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return consumed_ >= count || error_; });
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void ChunkTap::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
            return;
        }
        const Chunk chunk = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked while consuming, so Push can queue more meanwhile; the count rises only after
        // the consumer returns.
        lock.unlock();
        try {
            consume_(chunk->data(), chunk->size());
        } catch (...) {
            lock.lock();
            error_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        lock.lock();
        ++consumed_;
        changed_.notify_all();
    }
}

}  // namespace publish
