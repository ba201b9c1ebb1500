// The block-parallel bzip2 decoder against the sequential libbz2 path on generated streams: the
// input chooses a level, content that spans several blocks, damage (flipped bits, a cut, bytes
// after the end), made-up cuts standing for magics by chance, and the transfer block size. Both
// decoders must end after the same byte with the same output, or refuse, or wait for more.
#include "bz2/bz2_compare.h"
#include "fuzz_folder.h"

#include "engine/bz2/work_pool.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace {

engine::WorkPool& Pool() {
    static engine::WorkPool pool(3);
    return pool;
}

// Content of `size` bytes built from `seed`: runs, text and noise, so blocks differ in kind.
std::string Content(std::size_t size, std::uint32_t seed, const std::string& words) {
    std::mt19937 random(seed);
    std::string data;
    data.reserve(size + 64);
    while (data.size() < size) {
        switch (random() % 3) {
            case 0:
                data.append(1 + random() % 300, static_cast<char>(random()));
                break;
            case 1:
                data += words.empty() ? std::string("word ") : words;
                data += std::to_string(random() % 1000);
                break;
            default:
                for (int i = 0; i < 40; ++i) {
                    data += static_cast<char>(random());
                }
        }
    }
    data.resize(size);
    return data;
}

std::string Compress(const std::string& data, int level) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    FUZZ_CHECK(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                        static_cast<unsigned>(data.size()), level, 0, 0) == BZ_OK,
               QString());
    out.resize(length);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int level = input.ConsumeIntegralInRange(1, 3);
    // Up to three blocks of level 1 or about one of level 3.
    const auto contentSize = input.ConsumeIntegralInRange<std::size_t>(0, 260000);
    const auto seed = input.ConsumeIntegral<std::uint32_t>();
    const auto piece = input.ConsumeIntegralInRange<std::size_t>(1, 70000);
    const std::string words = input.ConsumeRandomLengthString(16);
    std::string stream = Compress(Content(contentSize, seed, words), level);
    const std::vector<std::uint64_t> magics = testing_support::MagicPositions(stream);

    std::vector<engine::ParallelBz2Decoder::Cut> cuts;
    const auto cutCount = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < cutCount; ++i) {
        const auto bit = input.ConsumeIntegralInRange<std::uint64_t>(0, stream.size() * 8);
        const bool endMagic = input.ConsumeBool();
        // A magic by chance lies inside a block: it cannot overlap a real magic.
        const bool clear = std::all_of(magics.begin(), magics.end(), [bit](std::uint64_t magic) {
            return bit + 80 <= magic || bit >= magic + 80;
        });
        if (clear) {
            cuts.push_back({bit, endMagic});
        }
    }
    std::sort(cuts.begin(), cuts.end(), [](const auto& a, const auto& b) { return a.bit < b.bit; });

    const auto flips = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < flips && !stream.empty(); ++i) {
        // Near a magic often, since the structure around it is where the paths differ most.
        std::uint64_t bit = input.ConsumeIntegralInRange<std::uint64_t>(0, stream.size() * 8 - 1);
        if (input.ConsumeBool() && !magics.empty()) {
            const std::uint64_t near = magics[bit % magics.size()];
            bit = std::min<std::uint64_t>(near + input.ConsumeIntegralInRange(0, 140),
                                          stream.size() * 8 - 1);
        }
        stream[bit / 8] = static_cast<char>(stream[bit / 8] ^ (0x80 >> (bit % 8)));
    }
    if (input.ConsumeBool()) {
        stream.resize(input.ConsumeIntegralInRange<std::size_t>(0, stream.size()));
    }
    stream += input.ConsumeRemainingBytesAsString();

    const auto sequential = testing_support::DecodeSequential(stream, piece);
    // Told the length that came, as the pipeline is told the length the list declares.
    const auto parallel =
        testing_support::DecodeParallel(Pool(), stream, piece, cuts, stream.size());
    const std::string difference = testing_support::CompareOutcomes(sequential, parallel);
    FUZZ_CHECK(difference.empty(), QString::fromStdString(difference));
    return 0;
}
