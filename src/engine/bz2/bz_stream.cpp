/*
 * Drives libbz2 through its C struct: a caller sets input and output, calls Decompress, then reads
 * what is left of each to learn how far it got.
 */
#include "engine/bz2/bz_stream.h"

#include "engine/assertion.h"

namespace engine::bz2 {

DecompressStream::DecompressStream() {
    ENGINE_ASSERT(BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK);
}

DecompressStream::~DecompressStream() {
    BZ2_bzDecompressEnd(&stream_);
}

void DecompressStream::SetInput(const char* bytes, std::size_t size) {
    // The library's field is a non-const pointer, though decompression only reads through it.
    stream_.next_in = const_cast<char*>(bytes);
    stream_.avail_in = static_cast<unsigned>(size);
}

void DecompressStream::SetOutput(char* bytes, std::size_t size) {
    stream_.next_out = bytes;
    stream_.avail_out = static_cast<unsigned>(size);
}

int DecompressStream::Decompress() {
    return BZ2_bzDecompress(&stream_);
}

std::uint64_t DecompressStream::totalIn() const {
    return (static_cast<std::uint64_t>(stream_.total_in_hi32) << 32) | stream_.total_in_lo32;
}

}  // namespace engine::bz2
