#pragma once
// One update run per client folder: an advisory lock (flock) on a file in the folder. The lock
// belongs to the open file, so the kernel lets go of it when the process ends in any way (a
// crash, kill -9): a lock file a killed run left behind never blocks the next run. The file is
// opened close-on-exec, so a program the holder starts (the game, a new launcher) holds nothing.
// Two FolderLocks on one folder exclude each other in one process too.
//
// The holder removes the file when it lets go. A run that took the lock on a file that was
// removed meanwhile sees that the name no longer leads to its file and tries again, so two runs
// never hold locks on two files of one name.
//
// A FolderLock belongs to one thread at a time; different objects may be used from any thread.

#include <QString>

namespace platform {

class FolderLock {
public:
    // The lock file's name in the client folder. Programs that list or publish the folder's
    // files leave it out.
    static inline const QString FileName = QStringLiteral(".brelmar-update.lock");

    enum class Attempt {
        Taken,        // this object holds the folder's lock now
        Busy,         // another open lock file (another run) holds it
        Unavailable,  // the lock file can neither be made nor opened here (a read-only folder,
                      // no permission): error() says why; no run can hold a lock there
    };

    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();  // Release()

    // One try without waiting, for `folder` ("" the current folder). Answers Taken at once
    // when this object holds it already.
    Attempt TryLock(const QString& folder);
    bool held() const { return fd_ >= 0; }
    // The error number of the last Unavailable answer.
    int error() const { return error_; }
    // Removes the lock file and lets go of the lock; nothing when none is held.
    void Release();

private:
    int fd_ = -1;
    int error_ = 0;
    QString path_;
};

}  // namespace platform
