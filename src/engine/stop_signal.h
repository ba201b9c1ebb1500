#pragma once
// The stop of one run: raised once (the window closes, a front end is interrupted) and seen by
// every step, transfer, wait and checking thread of that run. Raise wakes a thread that waits
// in Sleep at once. Any thread.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace engine {

class StopSignal {
public:
    void Raise();
    bool raised() const;
    // Waits `delay` or until Raise; answers false when stopped.
    bool Sleep(std::chrono::milliseconds delay) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    bool raised_ = false;
};

}  // namespace engine
