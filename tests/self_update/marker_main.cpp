// Stands in for a launcher in the self-update tests: started, it records the folder it runs in,
// the file it was started from and whether it could take the folder's update lock (as its own
// run would, at once), in "self-update-marker.txt" of that folder. A lock file it made goes
// again. The file is written under another name first, so a test never reads half of it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

int main() {
    char folder[PATH_MAX];
    char program[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) {
        return 1;
    }
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) {
        return 1;
    }
    program[n] = '\0';
    const char* lockName = ".brelmar-update.lock";
    const bool existed = access(lockName, F_OK) == 0;
    const int lock = open(lockName, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const bool taken = lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0;
    if (taken && !existed) {
        unlink(lockName);
    }
    if (lock >= 0) {
        close(lock);
    }
    std::FILE* file = std::fopen("self-update-marker.txt.part", "w");
    if (file == nullptr) {
        return 1;
    }
    std::fprintf(file, "%s\n%s\n%s\n", folder, program, taken ? "lock taken" : "lock busy");
    if (std::fclose(file) != 0) {
        return 1;
    }
    return std::rename("self-update-marker.txt.part", "self-update-marker.txt") == 0 ? 0 : 1;
}
