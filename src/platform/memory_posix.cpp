#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

void DiscardPages(char* begin, std::size_t size) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || size == 0) {
        return;
    }
    const auto pageSize = static_cast<std::uintptr_t>(page);
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t start = (first + pageSize - 1) / pageSize * pageSize;
    const std::uintptr_t end = (first + size) / pageSize * pageSize;
    if (end <= start) {
        return;
    }
    // Advice only: where it fails the pages simply stay resident.
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace platform
