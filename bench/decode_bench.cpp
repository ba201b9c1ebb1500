// The pipeline's decoder stage alone on one compressed file, in transfer-sized blocks: seconds
// and MB/s of the block-parallel decoder (with MD5 of the output, as the pipeline does) against
// the sequential one, to tell its own limit from the network's and the disk's.
//   bench_decode FILE.bz2 [BLOCK_BYTES]   default block 16384

#include "engine/bz2/stream_decoder.h"
#include "engine/digest/md5_digest.h"

#include <bzlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// Seconds to decode `input` through a decoder of `threads` threads; false on a refusal.
bool Decode(const std::vector<char>& input, std::size_t block, unsigned threads, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    engine::RunExecutor executor(threads);
    engine::Bz2StreamDecoder decoder(executor);
    decoder.Start(static_cast<std::int64_t>(input.size()));
    engine::Md5Digest md5;
    md5.Start();
    std::vector<char> output(65536);
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t size = std::min(block, input.size() - at);
        std::size_t offset = 0;
        bool pending = false;
        while (offset < size || pending) {
            const engine::Bz2Decoder::Step step = decoder.Decompress(
                input.data() + at + offset, size - offset, output.data(), output.size());
            offset += step.consumed;
            if (step.status != BZ_OK && step.status != BZ_STREAM_END) {
                return false;
            }
            md5.Update(output.data(), step.produced);
            if (step.status == BZ_STREAM_END) {
                seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return true;
            }
            pending = step.produced == output.size() && decoder.sequential();
        }
        at += size;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_decode FILE.bz2 [BLOCK_BYTES]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> input((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    const std::size_t block = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 16384;
    const double mb = static_cast<double>(input.size()) / 1048576.0;
    for (const unsigned threads : {0u, 1u}) {
        double seconds = 0;
        if (!Decode(input, block, threads, seconds)) {
            std::fprintf(stderr, "the stream was refused\n");
            return 1;
        }
        std::printf("%-12s %7.2f s  %7.1f MB/s compressed\n",
                    threads == 0 ? "parallel" : "sequential", seconds, mb / seconds);
    }
    return 0;
}
