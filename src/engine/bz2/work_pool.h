#pragma once
// A fixed set of threads running queued jobs in the order they were queued: the pool that the
// block-parallel decoder and the publisher's compressor hand their blocks to. Any thread may
// queue; jobs must not throw. The destructor runs what is queued and joins the threads.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class WorkPool {
public:
    // `threads` 0 means one per logical processor.
    explicit WorkPool(unsigned threads = 0);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    unsigned threadCount() const { return static_cast<unsigned>(threads_.size()); }
    void Queue(std::function<void()> job);

    // One per logical processor this process may run on (at least one).
    static unsigned LogicalProcessors();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace engine
