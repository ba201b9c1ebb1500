#pragma once
// One libbz2 decompression stream, started on construction and ended on destruction. The
// library keeps the stream's address, so it neither copies nor moves. Owned and used by one
// thread.

#include <bzlib.h>

#include <cstddef>
#include <cstdint>

namespace engine::bz2 {

class DecompressStream {
public:
    // A stream that will not start is a failed assertion.
    DecompressStream();
    ~DecompressStream();
    DecompressStream(const DecompressStream&) = delete;
    DecompressStream& operator=(const DecompressStream&) = delete;

    // Where the next Decompress reads and writes; sizes are cut to the library's 32-bit counts.
    void SetInput(const char* bytes, std::size_t size);
    void SetOutput(char* bytes, std::size_t size);
    // One call of the library: BZ_OK, BZ_STREAM_END or a negative error.
    int Decompress();

    unsigned inputLeft() const { return stream_.avail_in; }
    unsigned outputLeft() const { return stream_.avail_out; }
    // Compressed bytes taken since the start.
    std::uint64_t totalIn() const;

private:
    bz_stream stream_{};
};

}  // namespace engine::bz2
