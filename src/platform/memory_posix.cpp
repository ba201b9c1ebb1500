/*
 * Gives memory back to the system: whole pages inside a block that stays allocated, or a buffer's
 * entire storage. PageBuffer picks heap or mmap once, in its constructor, and mapped_ records the
 * choice for Release(). The destructor and move assignment both free through Release(), and a move
 * empties its source, so each block keeps one owner.
 */
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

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
    // With 4096-byte pages, a block of 10000 bytes starting 100 past a page boundary has head 3996
    // and tail 1908, leaving one page of 4096. The outer % turns an aligned block's head from 4096
    // into 0.
    const std::size_t head = (pageSize - first % pageSize) % pageSize;
    const std::size_t tail = (first + size) % pageSize;
    // The sizes are unsigned, so for a block holding no whole page the length below could wrap
    // around to a huge one.
    if (head + tail >= size) {
        return;
    }
    // Advice only: where it fails the pages simply stay resident.
    madvise(begin + head, size - head - tail, MADV_DONTNEED);
}

PageBuffer::PageBuffer(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) {
        return;
    }
    if (capacity < MappedFrom) {
        data_ = new (std::nothrow) char[capacity];
    } else {
        void* pages = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pages != MAP_FAILED) {
            data_ = static_cast<char*>(pages);
            mapped_ = capacity;
        }
    }
    if (data_ == nullptr) {
        capacity_ = 0;
    }
}

PageBuffer::~PageBuffer() {
    Release();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void PageBuffer::resize(std::size_t size) {
    size_ = std::min(size, capacity_);
}

void PageBuffer::Release() {
    if (mapped_ > 0) {
        munmap(data_, mapped_);
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
}

}  // namespace platform
