// Times the reading of a large update list as a run reads it: ReadFileList over the downloaded
// body, then the entries moved into the vector the checking step works on.
//   bench_list_read [--keyed] [ENTRIES] [FILE]
// ENTRIES (default 1,000,000) entries in a publisher-shaped files.xml, made in memory (or read
// from FILE when given). With --keyed the entries carry "sha256" digests, as a signed list's
// do, and a second reference to the body is held while it is read, as a run with a list key
// keeps one for the signature check. Prints the body size, the seconds of each step and the
// process's peak resident size before and after reading.

#include "engine/list/file_list.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// Entries in folders of 100 below three top folders (one with a non-ASCII name), in the order
// the publisher writes them (sorted by path, case-insensitively).
QByteArray MakeList(long entries, bool keyed) {
    QByteArray body;
    body.reserve(entries * (keyed ? 240 : 160) + 1024);
    body += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
    body +=
        "  <self path=\"launcher.exe\" hash=\"0123456789abcdef0123456789abcdef\" "
        "size=\"123456\" />\n";
    char line[640];
    unsigned seed = 12345;
    for (long i = 0; i < entries; ++i) {
        seed = seed * 1103515245u + 12345u;
        const char* kind = i % 97 == 0 ? "critical" : "file";
        const long third = (entries + 2) / 3;
        const char* folder =
            i / third == 0 ? "Data" : (i / third == 1 ? "Sound\\Música" : "Textures");
        const long j = i % third;
        char digest[80] = "";
        if (keyed) {
            std::snprintf(digest, sizeof digest, " sha256=\"%08x%056lx\"", seed,
                          static_cast<unsigned long>(i));
        }
        const int length =
            std::snprintf(line, sizeof line,
                          "  <%s path=\"%s\\Pack%04ld\\File_%07ld.bin\" hash=\"%08x%08x%08x%08lx\" "
                          "size=\"%u\" timestamp=\"%x\" unpacked-size=\"%u\"%s />\n",
                          kind, folder, j / 100, j, seed, seed ^ 0x5a5a5a5au, ~seed,
                          static_cast<unsigned long>(i), seed % 900000 + 1,
                          0x60000000u + (seed % 5000), seed % 2000000 + 1, digest);
        body.append(line, length);
    }
    body += "</files>\n";
    return body;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int next = 1;
    const bool keyed = argc > next && std::strcmp(argv[next], "--keyed") == 0;
    next += keyed ? 1 : 0;
    const long entries = argc > next ? std::atol(argv[next]) : 1000000;
    QByteArray body;
    if (argc > next + 1) {
        QFile file(QString::fromLocal8Bit(argv[next + 1]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_list_read: cannot read %s\n", argv[next + 1]);
            return 1;
        }
        body = file.readAll();
    } else {
        body = MakeList(entries, keyed);
    }
    // The signature check's reference: the reader must not copy the body because of it.
    QByteArray signedBytes = keyed ? body : QByteArray();
    const double peakBefore = PeakMiB();

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    engine::FileSet set;
    const double megabytes = static_cast<double>(body.size()) / 1e6;
    {
        // As a run hands it over: the only reference to the body, besides the signature check's.
        engine::UpdateList list = engine::ReadFileList(std::move(body));
        if (list.error) {
            std::fprintf(stderr, "bench_list_read: the list was refused: %s\n",
                         qPrintable(list.error.text));
            return 1;
        }
        set = std::move(list.entries);
    }
    const auto parsed = Clock::now();
    signedBytes = QByteArray();  // the run drops it once the signature was checked
    const double peakParsed = PeakMiB();
    std::vector<engine::File> files;
    files.reserve(set.size());
    while (!set.empty()) {
        files.push_back(std::move(set.extract(set.begin()).value()));
    }
    const auto moved = Clock::now();

    const std::chrono::duration<double> parse = parsed - start, move = moved - parsed;
    std::printf(
        "list: %.1f MB, %zu entries%s\nReadFileList: %.2f s\ninto the vector: %.2f s\n"
        "total: %.2f s\npeak resident: %.0f MiB before reading, %.0f MiB after ReadFileList, "
        "%.0f MiB after the vector\n",
        megabytes, files.size(), keyed ? " (keyed)" : "", parse.count(), move.count(),
        parse.count() + move.count(), peakBefore, peakParsed, PeakMiB());
    return 0;
}
