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
    // Whole pages inside [begin, begin + size): offsets from `begin`, so no address is made
    // from an integer.
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const std::size_t head = (pageSize - first % pageSize) % pageSize;
    const std::size_t tail = (first + size) % pageSize;
    if (head + tail >= size) {
        return;
    }
    // Advice only: where it fails the pages simply stay resident.
    madvise(begin + head, size - head - tail, MADV_DONTNEED);
}

}  // namespace platform
