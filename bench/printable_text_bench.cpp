// What making a text printable costs where every status line and box passes it
// (bench_printable_text [COUNT]): nanoseconds a call for a status line of the system's own
// ("Downloading " and a path, which comes back unchanged), one full of escape sequences, and a
// 16 KiB block of binary bytes as a box's text.

#include "engine/report/printable_text.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

template <typename Call>
double NanosecondsPerCall(long count, Call call) {
    std::size_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        sink += static_cast<std::size_t>(call().size());
    }
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    if (sink == 0) {
        std::puts("");  // keeps the calls from being left out
    }
    return spent.count() / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
    const QString status = QStringLiteral("Downloading Data\\Maps\\Region 12\\terrain_0042.dat");
    QByteArray hostileBytes;
    for (int i = 0; i < 8; ++i) {
        hostileBytes += "\x1b[2J\x1b]0;title\x07line\r\b";
    }
    const QString hostile = QString::fromUtf8(hostileBytes);
    QByteArray binary(16384, '\0');
    std::mt19937 random(7);
    for (char& byte : binary) {
        byte = static_cast<char>(random());
    }

    std::printf("status line, printable: %.0f ns\n", NanosecondsPerCall(count, [&] {
                    return engine::Printable(status, engine::OneLine);
                }));
    std::printf("status line, escapes:   %.0f ns\n", NanosecondsPerCall(count, [&] {
                    return engine::Printable(hostile, engine::OneLine);
                }));
    std::printf("16 KiB binary, box:     %.0f ns\n", NanosecondsPerCall(count / 100, [&] {
                    return engine::Printable(QByteArrayView(binary), engine::BoxText);
                }));
    return 0;
}
