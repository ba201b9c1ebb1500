#pragma once
// The first step of a run: it takes the client folder's lock (platform/folder_lock.h) before
// anything is swept or written, so two runs on one folder (two brelmar-updates, the launcher
// and brelmar-update) never write or sweep each other's files. A run that finds the folder
// taken tries again for a while, then ends with its own box and changes nothing. Worker thread.

#include "engine/stop_signal.h"
#include "platform/folder_lock.h"

#include <QString>

#include <chrono>

namespace engine {

enum class FolderLockAnswer {
    Held,      // `lock` holds the folder for this run
    Unlocked,  // no lock file can be made in the folder (read-only, no permission): no run can
               // write there either, and this one goes on without the lock
    Busy,      // another run held the folder for the whole of the patience
    Stopped,   // the run was asked to stop while it waited
};

// How often a waiting run tries the lock again.
inline constexpr std::chrono::milliseconds FolderLockRetry{100};

// Takes the lock of `folder` ("" the current folder) into `lock`, trying again every
// FolderLockRetry for up to `patience` while another run holds it; a raised `stop` ends the
// wait at once.
FolderLockAnswer TakeFolderLock(platform::FolderLock& lock, const QString& folder,
                                const StopSignal& stop, std::chrono::milliseconds patience);

}  // namespace engine
