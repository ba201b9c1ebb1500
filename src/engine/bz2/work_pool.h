#pragma once
// A fixed set of threads running queued jobs in the order they were queued: the pool that the
// block-parallel decoder, the bulk entries decoded ahead, the batch commits' flushes and the
// publisher's compressor hand their work to. Any thread may queue; jobs must not throw. The
// destructor runs what is queued and joins the threads.
//
// The pool's rule: a job never waits on the pool. A job does its own work and hands its result
// on (a future, a flag under its owner's mutex); it never waits for another job, and never
// queues work of its own and waits for it. Only the threads that queued jobs (a pipeline's, a
// commit's) wait for their results. Since jobs run in the order they came, the oldest job
// always has a thread and always ends, so every job that anyone waits for ends too: pipelines
// and commits may share one pool, each waiting for its own jobs, without a deadlock and without
// a pool per user.
//
// Queued jobs that are no longer wanted are dropped with a JobGroup: the owner queues them under
// a group and drops the group; the pool never takes a job back.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// Jobs that are dropped together: a job queued under the group that has not begun when Drop is
// called does not run at all (what it holds goes with it); one already running finishes, and its
// result is not looked at. Copies share the group; any thread may drop it.
class JobGroup {
public:
    JobGroup() : dropped_(std::make_shared<std::atomic<bool>>(false)) {}
    void Drop() const { dropped_->store(true); }
    bool dropped() const { return dropped_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> dropped_;
};

class WorkPool {
public:
    // `threads` 0 means one per logical processor.
    explicit WorkPool(unsigned threads = 0);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    unsigned threadCount() const { return static_cast<unsigned>(threads_.size()); }
    void Queue(std::function<void()> job);
    // Queues `job` under `group`: it runs only if the group has not been dropped by then.
    void Queue(const JobGroup& group, std::function<void()> job);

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
