#include "platform/processes.h"

#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

namespace {

// The target of a /proc link, or empty when it cannot be read.
std::string ReadLink(const std::string& path) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// The absolute path the system names a file by: links followed, when it is there.
std::string Resolved(const QString& path) {
    const QFileInfo info(QString::fromStdString(NativePath(path)));
    const QString canonical = info.canonicalFilePath();
    return (canonical.isEmpty() ? info.absoluteFilePath() : canonical).toStdString();
}

// The absolute path `path` resolves to (links followed), when it is there.
std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    std::string real = resolved;
    std::free(resolved);
    return real;
}

// The paths the system names those of `paths` by that are there (links followed), each with the
// path it stands for. A file that is not there is open nowhere under its name. Each folder is
// resolved once and each file looked at once; only a file that is a link is resolved itself.
std::map<std::string, QString> ResolvedFilesThere(const QStringList& paths) {
    std::map<std::string, QString> resolved;
    std::map<std::string, std::optional<std::string>> folders;  // folder -> its real path
    for (const QString& path : paths) {
        const std::string native = NativePath(path);
        const std::size_t slash = native.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : native.substr(0, slash);
        auto [known, fresh] = folders.try_emplace(folder);
        if (fresh) {
            known->second = RealPath(folder);
        }
        struct stat info {};
        if (!known->second || ::lstat(native.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            if (std::optional<std::string> real = RealPath(native)) {
                resolved.emplace(std::move(*real), path);
            }
            continue;
        }
        const std::string& real = *known->second;
        resolved.emplace(real + (real == "/" ? "" : "/") + native.substr(slash + 1), path);
    }
    return resolved;
}

// Calls `visit` with the /proc folder of every other process that can be read.
void ForEachOtherProcess(const std::function<bool(const std::string&)>& visit) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos ||
            name == self) {
            continue;
        }
        if (!visit("/proc/" + name)) {
            break;
        }
    }
    ::closedir(proc);
}

// The access mode of an open descriptor, from its fdinfo "flags:" line (octal).
bool OpenForWriting(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string key;
    while (in >> key) {
        if (key == "flags:") {
            std::string value;
            in >> value;
            const long flags = std::strtol(value.c_str(), nullptr, 8);
            return (flags & O_ACCMODE) != O_RDONLY;
        }
    }
    return false;
}

}  // namespace

bool ProgramIsRunning(const QString& path) {
    const std::string wanted = Resolved(path);
    const std::string deleted = wanted + " (deleted)";
    bool running = false;
    ForEachOtherProcess([&](const std::string& process) {
        const std::string exe = ReadLink(process + "/exe");
        running = exe == wanted || exe == deleted;
        return !running;
    });
    return running;
}

std::optional<QString> FileOpenForWriting(const QStringList& paths) {
    const std::map<std::string, QString> wanted = ResolvedFilesThere(paths);
    std::optional<QString> found;
    if (wanted.empty()) {
        return found;
    }
    ForEachOtherProcess([&](const std::string& process) {
        const std::string fds = process + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (dir == nullptr) {
            return true;  // another user's process, or gone meanwhile
        }
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const auto it = wanted.find(ReadLink(fds + "/" + entry->d_name));
            if (it != wanted.end() &&
                OpenForWriting(process + "/fdinfo/" + std::string(entry->d_name))) {
                found = it->second;
                break;
            }
        }
        ::closedir(dir);
        return !found;
    });
    return found;
}

}  // namespace platform
