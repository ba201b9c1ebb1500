#include "platform/folder_lock.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

namespace {

// Opens the lock file, made when missing. Where it cannot be made or written (a folder of
// another user, a read-only file system) an existing one is still opened for reading, which
// is enough for flock.
int OpenLockFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        const int reason = errno;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            errno = reason;
        }
    }
    return fd;
}

// Whether `path` still names the file open at `fd`: the holder before us may have removed it
// between our open and our lock.
bool StillNamed(int fd, const std::string& path) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), path_(std::move(other.path_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        path_ = std::move(other.path_);
    }
    return *this;
}

FolderLock::~FolderLock() {
    Release();
}

FolderLock::Attempt FolderLock::TryLock(const QString& folder) {
    if (held()) {
        return Attempt::Taken;
    }
    const QString path = folder.isEmpty() ? FileName : folder + QLatin1Char('/') + FileName;
    const std::string native = NativePath(path);
    // A few rounds at most: each one lost means another run removed the file just then.
    for (int round = 0; round < 8; ++round) {
        const int fd = OpenLockFile(native);
        if (fd < 0) {
            error_ = errno;
            return Attempt::Unavailable;
        }
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int reason = errno;
            ::close(fd);
            if (reason == EWOULDBLOCK) {
                return Attempt::Busy;
            }
            error_ = reason;  // a file system without locks
            return Attempt::Unavailable;
        }
        if (StillNamed(fd, native)) {
            fd_ = fd;
            path_ = path;
            return Attempt::Taken;
        }
        ::close(fd);
    }
    return Attempt::Busy;
}

void FolderLock::Release() {
    if (!held()) {
        return;
    }
    // Removed while still held: whoever opens the name next makes a new file, and whoever has
    // the old one open finds it unnamed once it gets the lock.
    ::unlink(NativePath(path_).c_str());
    ::close(std::exchange(fd_, -1));
    path_.clear();
}

}  // namespace platform
