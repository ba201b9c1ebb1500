/*
 * Threads take jobs from the front of one deque under one mutex and run them outside it, so
 * queuing continues while jobs run.
 */
#include "engine/bz2/work_pool.h"

#include "platform/process.h"

namespace engine {

WorkPool::WorkPool(unsigned threads) {
    const unsigned count = threads > 0 ? threads : LogicalProcessors();
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        threads_.emplace_back([this] { Run(); });
    }
}

WorkPool::~WorkPool() {
    {
        // Set under the mutex so that a thread between testing its wait condition and falling
        // asleep cannot miss the wake-up.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

unsigned WorkPool::LogicalProcessors() {
    // The processors this process may run on (taskset counts), as the checking pool uses.
    return static_cast<unsigned>(platform::LogicalProcessorCount());
}

void WorkPool::Queue(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkPool::Queue(const JobGroup& group, std::function<void()> job) {
    // The copied group shares its flag, which is read only when a thread reaches the job.
    Queue([group, job = std::move(job)] {
        if (!group.dropped()) {
            job();
        }
    });
}

void WorkPool::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Tests the deque, not stopping_: with three jobs left at the stop, all three still
            // run.
            if (jobs_.empty()) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace engine
