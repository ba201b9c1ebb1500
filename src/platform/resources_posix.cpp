/*
 * Keeps one chosen resource path behind a mutex, answering the running executable while it is
 * empty, and reads byte ranges through a descriptor opened for each call, so range reads share no
 * state with each other.
 */
#include "platform/resources.h"

#include "platform/files.h"
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {
std::mutex chosenMutex;
QString chosenFile;
}  // namespace

QString ResourceFilePath() {
    {
        std::lock_guard lock(chosenMutex);
        if (!chosenFile.isEmpty()) {
            return chosenFile;
        }
    }
    return RunningExecutablePath();
}

void SetResourceFilePath(const QString& path) {
    std::lock_guard lock(chosenMutex);
    chosenFile = path;
}

std::optional<QByteArray> ReadFileRange(const QString& path, std::int64_t offset,
                                        std::int64_t size) {
    // Refused before the buffer is allocated; a size of 0 passes, still needs the file to open,
    // and gives an empty array.
    if (offset < 0 || size < 0 || size > INT32_MAX) {
        return std::nullopt;
    }
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::int64_t done = 0;
    bool ok = true;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<std::size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the file ends inside the range; the partly filled buffer is then dropped, never
        // returned.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += n;
    }
    ::close(fd);
    if (!ok) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace platform
