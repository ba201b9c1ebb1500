#pragma once
// A window thread for front ends without a window: the thread that calls Run() serves the
// calls that other threads hand in. The command-line updater and the tests use it. Synchronize
// and Queue may be called from any thread; Run and RunPending from the serving thread only.

#include "engine/report/window_ports.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

class CallQueue : public WindowThread {
public:
    // The serving thread is the one that constructs the queue.
    CallQueue();

    void Synchronize(const std::function<void()>& call) override;
    void Queue(std::function<void()> call) override;
    bool OnWindowThread() const override { return std::this_thread::get_id() == owner_; }
    void ServeUntil(const std::function<bool()>& done) override { Run(done); }

    // Serves calls until `done()` answers true with no call waiting. `done` is asked with the
    // queue locked (it must not call into the queue); whoever makes it true calls Wake() or
    // Queue() afterwards.
    void Run(const std::function<bool()>& done);
    // Serves the calls already handed in, then returns.
    void RunPending();
    void Wake();
    // Calls handed in and not yet taken. Any thread.
    std::size_t waiting() const;

private:
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
};

}  // namespace engine
