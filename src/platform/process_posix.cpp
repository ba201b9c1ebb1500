/*
 * Starts detached programs, finds executables and answers questions about the running process
 * through POSIX and Linux calls. The functions keep no state of their own; what they read or
 * change belongs to the process. StartDetached has the longest path: it forks twice, and the
 * grandchild that becomes the new program reports a failure through a pipe the caller reads.
 */
#include "platform/process.h"

#include "platform/files.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace platform {

void EndProcessNow(int code) {
    // _exit skips the flush that a normal exit does, so buffered output would be lost without
    // these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

int StartDetached(const QString& program, const QStringList& arguments, const QString& folder) {
    const std::string programPath = NativePath(program);
    const std::string folderPath = NativePath(folder);
    std::vector<std::string> storage;
    storage.push_back(programPath);
    for (const QString& argument : arguments) {
        storage.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    // Pointers are taken only once storage is complete: a growing vector moves its strings, and a
    // short string keeps its characters inside itself. All of it is built before the fork, since
    // another thread may hold the heap's lock at that moment and the child could then hang on an
    // allocation.
    for (std::string& s : storage) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    // The grandchild reports a failed chdir or exec through a close-on-exec pipe: an empty read
    // means the exec succeeded.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return errno;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return error;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        // The middle process exits at once, so the caller's waitpid is short and leaves no zombie.
        // As setsid came before this fork, the grandchild leads no session and cannot gain a
        // controlling terminal by opening one.
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        // The new program starts as from a desktop: what this process ignores (its libraries
        // ignore SIGPIPE) or blocks in its window thread is not handed on through exec.
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int error = 0;
        // The folder changes before the exec, so a relative program path resolves against
        // `folder`, not the caller's current folder.
        if (!folderPath.empty() && ::chdir(folderPath.c_str()) != 0) {
            error = errno;
        } else {
            ::execv(programPath.c_str(), argv.data());
            error = errno;
        }
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The caller has closed its own write end by now; otherwise this read would never see the end
    // of the pipe after a successful exec.
    int error = 0;
    ssize_t n;
    while ((n = ::read(pipeFds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(pipeFds[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        return error;
    }
    // The pipe is also empty when the second fork failed: the middle process then exits with 1,
    // and the answer is ECHILD.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

QString FindProgram(const QString& name, const QString& searchPath) {
    const auto runnable = [](const QString& path) {
        const std::string native = NativePath(path);
        struct stat st {};
        // Folders can carry execute permission too, so the regular-file test keeps them out.
        return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(native.c_str(), X_OK) == 0;
    };
    if (name.isEmpty()) {
        return {};
    }
    if (name.contains(QLatin1Char('/'))) {
        return runnable(name) ? name : QString();
    }
    // split keeps empty parts: "/usr/bin::/bin" with the name "tool" tries /usr/bin/tool, ./tool
    // and /bin/tool in that order.
    for (const QString& folder : searchPath.split(QLatin1Char(':'))) {
        const QString path =
            (folder.isEmpty() ? QStringLiteral(".") : folder) + QLatin1Char('/') + name;
        if (runnable(path)) {
            return path;
        }
    }
    return {};
}

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString RunningExecutablePath() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the text's length comes from n.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    return QString::fromUtf8(buffer, n);
}

int LogicalProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts only the processors this process may use: limited to 2 of 8, it
    // answers 2.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int SetCurrentFolder(const QString& folder) {
    return ::chdir(NativePath(folder).c_str()) == 0 ? 0 : errno;
}

bool StandardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

int TerminalColumns() {
    winsize size{};
    // The call fails when output goes to a file or pipe, and a terminal that doesn't know its size
    // reports 0 columns; both fall through to 80.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

QString EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? QString() : QString::fromLocal8Bit(value);
}

}  // namespace platform
