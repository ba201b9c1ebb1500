/*
 * Polls the folder's lock until it is taken, cannot be made, the patience runs out or the stop is
 * raised. The stop is looked at before each attempt and can also end the sleep between two.
 */
#include "engine/run/folder_lock_step.h"

#include <algorithm>

namespace engine {

FolderLockAnswer TakeFolderLock(platform::FolderLock& lock, const QString& folder,
                                const StopSignal& stop, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (stop.raised()) {
            return FolderLockAnswer::Stopped;
        }
        switch (lock.TryLock(folder)) {
            case platform::FolderLock::Attempt::Taken:
                return FolderLockAnswer::Held;
            case platform::FolderLock::Attempt::Unavailable:
                return FolderLockAnswer::Unlocked;
            case platform::FolderLock::Attempt::Busy:
                break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // Tested after the attempt, so a patience of zero still tries once.
        if (left <= std::chrono::milliseconds::zero()) {
            return FolderLockAnswer::Busy;
        }
        // With 30 ms left it sleeps 30, not 100, then tries a last time.
        if (!stop.Sleep(std::min(left, FolderLockRetry))) {
            return FolderLockAnswer::Stopped;
        }
    }
}

}  // namespace engine
