#pragma once
// The decompression stage of the download pipeline: one bzip2 stream at a time, fed in pieces
// of any size. Owned and used by one thread.

#include "engine/bz2/bz_stream.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace engine {

class Bz2Decoder {
public:
    Bz2Decoder();
    ~Bz2Decoder();
    Bz2Decoder(const Bz2Decoder&) = delete;
    Bz2Decoder& operator=(const Bz2Decoder&) = delete;

    // Begins a new stream (ending the one in progress). A decoder that will not start is a
    // failed assertion.
    void Start();
    // Ends the stream in progress; nothing when none is.
    void End();
    bool active() const { return stream_.has_value(); }

    struct Step {
        int status;            // BZ_OK, BZ_STREAM_END or a negative error of the library
        std::size_t consumed;  // input bytes taken
        std::size_t produced;  // output bytes written
    };
    // One decompression call. On an ended stream the library answers BZ_PARAM_ERROR, which is
    // what bytes behind the last stream of a reply meet.
    Step Decompress(const char* input, std::size_t inputSize, char* output, std::size_t outputSize);

    // Compressed bytes taken since the latest Start (kept after End, until the next Start).
    std::uint64_t totalIn() const;

private:
    std::optional<bz2::DecompressStream> stream_;
    std::uint64_t endedTotalIn_ = 0;  // totalIn of the stream that End ended
};

}  // namespace engine
