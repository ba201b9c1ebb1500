// Stands in for a game (or a runner) in the start tests: records its name, the folder it runs
// in and each argument on a line of the file that BRELMAR_START_RECORD names; with the first
// argument "--signals", then the SigIgn and SigBlk lines of its status; with "--files", then
// what each file descriptor it was handed leads to, a line "fd: <target>" each. The file is
// written under another name first, so a test never reads half of it.

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* record = std::getenv("BRELMAR_START_RECORD");
    char folder[PATH_MAX];
    if (record == nullptr || getcwd(folder, sizeof folder) == nullptr) {
        return 1;
    }
    const std::string part = std::string(record) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "w");
    if (file == nullptr) {
        return 1;
    }
    const char* slash = std::strrchr(argv[0], '/');
    std::fprintf(file, "%s\n%s\n", slash != nullptr ? slash + 1 : argv[0], folder);
    for (int i = 1; i < argc; ++i) {
        std::fprintf(file, "%s\n", argv[i]);
    }
    if (argc > 1 && std::strcmp(argv[1], "--signals") == 0) {
        std::FILE* status = std::fopen("/proc/self/status", "r");
        char line[512];
        while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "SigIgn:", 7) == 0 || std::strncmp(line, "SigBlk:", 7) == 0) {
                std::fputs(line, file);
            }
        }
        if (status != nullptr) {
            std::fclose(status);
        }
    }
    if (argc > 1 && std::strcmp(argv[1], "--files") == 0) {
        // Read before this program opens anything of its own but the record and the listing.
        DIR* fds = opendir("/proc/self/fd");
        while (const dirent* entry = fds != nullptr ? readdir(fds) : nullptr) {
            char link[PATH_MAX] = "/proc/self/fd/";
            std::strncat(link, entry->d_name, sizeof link - std::strlen(link) - 1);
            char target[PATH_MAX];
            const ssize_t n = readlink(link, target, sizeof target - 1);
            if (entry->d_name[0] != '.' && n > 0) {
                target[n] = '\0';
                std::fprintf(file, "fd: %s\n", target);
            }
        }
        if (fds != nullptr) {
            closedir(fds);
        }
    }
    if (std::fclose(file) != 0) {
        return 1;
    }
    return std::rename(part.c_str(), record) == 0 ? 0 : 1;
}
