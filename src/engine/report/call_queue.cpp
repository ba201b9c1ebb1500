/*
 * Runs calls from other threads on the thread that constructed the queue. Queue() appends a call
 * and wakes the server; Run() and RunPending() take calls in arrival order through RunOne(), with
 * mutex_ guarding the deque.
 */
#include "engine/report/call_queue.h"

namespace engine {

CallQueue::CallQueue() : owner_(std::this_thread::get_id()) {}

void CallQueue::Synchronize(const std::function<void()>& call) {
    if (std::this_thread::get_id() == owner_) {
        call();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    // The lambda refers to this stack frame, which stays alive because the caller waits below.
    // Notifying under doneMutex keeps the caller from returning and destroying doneSignal
    // mid-notify.
    Queue([&] {
        call();
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void CallQueue::Queue(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    wake_.notify_one();
}

bool CallQueue::RunOne(std::unique_lock<std::mutex>& lock) {
    if (calls_.empty()) {
        return false;
    }
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    // Unlocked during the call, so that the call itself may queue more without deadlock.
    lock.unlock();
    call();
    lock.lock();
    return true;
}

void CallQueue::Run(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (RunOne(lock)) {
        }
        // Looked at under the lock, so a Wake() or Queue() after it cannot slip by unseen.
        if (done()) {
            return;
        }
        wake_.wait(lock);
    }
}

void CallQueue::RunPending() {
    std::unique_lock lock(mutex_);
    while (RunOne(lock)) {
    }
}

std::size_t CallQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return calls_.size();
}

// Taking the lock first means a server that has just found done() false is already waiting when
// the notification comes.
void CallQueue::Wake() {
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
}

}  // namespace engine
