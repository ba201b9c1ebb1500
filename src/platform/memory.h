#pragma once
// Giving memory that a caller owns, and has finished reading, back to the system early; buffers
// whose memory goes back to the system as soon as they go. Any thread.

#include <cstddef>

namespace platform {

// The whole pages inside [begin, begin + size) stop counting toward the process's resident
// memory; reading them afterwards gives zero bytes. The memory stays the caller's (it is freed
// as it was allocated). Only for private memory nobody else reads: a heap block held alone.
void DiscardPages(char* begin, std::size_t size);

// Room for up to `capacity()` bytes, of which the first `size()` are in use. A large buffer has
// pages of its own, mapped when it is made and given back to the system when it goes: the heap
// keeps what it frees in the arena of the thread that allocated it, so buffers of several MiB
// made on one thread and freed on another (a decoding job's output) stay resident long after
// they go. Its pages count toward resident memory only once written. A small buffer comes from
// the heap, which reuses it cheaply. Move-only; one thread at a time.
class PageBuffer {
public:
    // From this capacity on, a buffer has pages of its own.
    static constexpr std::size_t MappedFrom = 256u << 10;

    PageBuffer() = default;
    // Room for `capacity` bytes, none in use. When the system gives no memory the buffer has no
    // room at all (valid() false).
    explicit PageBuffer(std::size_t capacity);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    bool valid() const { return data_ != nullptr || capacity_ == 0; }
    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // The bytes in use, at most capacity() (more counts as capacity()). The bytes kept keep
    // their values.
    void resize(std::size_t size);

private:
    void Release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;  // the length of its own pages; 0 for a buffer from the heap
};

}  // namespace platform
