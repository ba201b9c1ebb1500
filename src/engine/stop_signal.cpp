/*
 * Sets a flag under a mutex and wakes every sleeper; Sleep tests the flag under the same mutex, so
 * no Raise is missed.
 */
#include "engine/stop_signal.h"

namespace engine {

void StopSignal::Raise() {
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    wake_.notify_all();
}

bool StopSignal::raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
}

bool StopSignal::Sleep(std::chrono::milliseconds delay) const {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, delay, [this] { return raised_; });
}

}  // namespace engine
