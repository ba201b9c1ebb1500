// Stands in for a launcher in the self-update tests: started, it records the folder it runs in
// and the file it was started from, in "self-update-marker.txt" of that folder. The file is
// written under another name first, so a test never reads half of it.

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
    std::FILE* file = std::fopen("self-update-marker.txt.part", "w");
    if (file == nullptr) {
        return 1;
    }
    std::fprintf(file, "%s\n%s\n", folder, program);
    if (std::fclose(file) != 0) {
        return 1;
    }
    return std::rename("self-update-marker.txt.part", "self-update-marker.txt") == 0 ? 0 : 1;
}
