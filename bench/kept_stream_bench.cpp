// What keeping a large file's compressed bytes costs (kept_stream.h): MB bytes appended in the
// blocks libcurl hands on (16 KiB), flushed as a transfer flushes them, then read back as the
// next run reads them. Prints the seconds of each against writing nothing.
//   bench_kept_stream [FOLDER] [MB]   defaults: /tmp 1000

#include "engine/list/file_entry.h"
#include "engine/pipeline/kept_stream.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    const long megabytes = argc > 2 ? std::atol(argv[2]) : 1000;
    constexpr std::size_t Block = 16 << 10;
    std::vector<char> block(Block);
    std::mt19937 random(7);
    for (char& c : block) {
        c = static_cast<char>(random());
    }
    engine::File entry(false, false, QStringLiteral("bench.pak"),
                       "0123456789abcdef0123456789abcdef", 1, 0);
    const std::int64_t total = std::int64_t{megabytes} << 20;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    {
        engine::KeptStream kept(folder, entry);
        for (std::int64_t at = 0; at < total; at += Block) {
            kept.Append(at, block.data(), Block, "\"bench\"");
        }
        kept.Checkpoint();
        const auto written = Clock::now();
        std::int64_t read = 0;
        engine::KeptStream again(folder, entry);
        const std::int64_t claimed = again.Claim();
        const auto readStart = Clock::now();
        again.ReadBack([&](const char*, std::size_t size) {
            read += static_cast<std::int64_t>(size);
            return true;
        });
        const auto readEnd = Clock::now();
        std::printf(
            "appended and flushed %ld MB: %.2f s; claimed %lld bytes, read back %lld in "
            "%.2f s\n",
            megabytes, std::chrono::duration<double>(written - start).count(),
            static_cast<long long>(claimed), static_cast<long long>(read),
            std::chrono::duration<double>(readEnd - readStart).count());
        again.Drop();
    }
    return 0;
}
