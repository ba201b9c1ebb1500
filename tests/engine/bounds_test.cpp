// The bounds of a run that need no server: the average-rate rule and the free-space count.

#include "engine/net/rate_guard.h"
#include "engine/run/free_space.h"
#include "platform/files.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

namespace {

using engine::File;
using engine::RateGuard;
using std::chrono::milliseconds;

// Each row: the bytes carried by each moment (ms after the start) and whether the guard still
// admits the transfer after the last one. 1,000 bytes a second over 10 s.
TEST(RateGuard, EachSpanMustCarryTheAverage) {
    struct Row {
        const char* name;
        std::vector<std::pair<int, std::int64_t>> samples;
        bool admitted;
    };
    const std::vector<Row> rows = {
        {"nothing yet within the first span", {{0, 0}, {9999, 0}}, true},
        {"a stall over a whole span", {{10000, 0}}, false},
        {"just the average", {{10000, 10000}, {20000, 20000}}, true},
        {"one byte short", {{10000, 9999}}, false},
        // A burst keeps libcurl's few-second average up, yet the span carries too little.
        {"a burst, then a trickle", {{1000, 9000}, {10000, 9500}, {20000, 9600}}, false},
        {"a fast start does not pay for a later span", {{10000, 1000000}, {20000, 1000100}}, false},
        {"a late span judged over its real length", {{10000, 10000}, {25000, 25000}}, true},
    };
    engine::DownloadSettings settings;
    settings.minAverageBytesPerSecond = 1000;
    settings.averageRateSeconds = 10;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RateGuard guard;
        const auto start = RateGuard::Clock::now();
        guard.Install(nullptr, settings, start);
        bool admitted = true;
        for (const auto& [ms, bytes] : row.samples) {
            admitted = guard.Admit(start + milliseconds(ms), bytes);
        }
        EXPECT_EQ(admitted, row.admitted);
        EXPECT_EQ(guard.tripped(), !row.admitted);
    }
}

TEST(RateGuard, ZeroTurnsTheRuleOff) {
    engine::DownloadSettings settings;
    settings.minAverageBytesPerSecond = 0;
    RateGuard guard;
    guard.Install(nullptr, settings);
    EXPECT_TRUE(guard.Admit(RateGuard::Clock::now() + std::chrono::hours(1), 0));
}

TEST(FreeSpace, CountsWhatTheFetchAddsAndOneTemporaryFile) {
    static std::map<QString, std::int64_t> onDisk;
    onDisk = {{QStringLiteral("old.bin"), 700}, {QStringLiteral("shrinks.bin"), 5000}};
    const auto oldSize = [](const QString& path) -> std::optional<std::int64_t> {
        const auto it = onDisk.find(path);
        return it == onDisk.end() ? std::nullopt : std::optional(it->second);
    };
    const auto entry = [](const char* path, std::int64_t unpacked) {
        File file;
        file.path = QString::fromLatin1(path);
        file.size = 1;
        file.unpackedSize = unpacked;
        return file;
    };
    // new.bin adds 1,000; old.bin grows by 300 and needs its 1,000 beside the old 700 until
    // the rename; shrinks.bin adds nothing but stands as a 2,000-byte temporary file.
    const std::vector<File> files = {entry("new.bin", 1000), entry("old.bin", 1000),
                                     entry("shrinks.bin", 2000), entry("unknown.bin", -1), File{}};
    EXPECT_EQ(engine::SpaceNeeded(files, oldSize), 1000 + 300 + 2000);
    EXPECT_EQ(engine::SpaceNeeded({entry("unknown.bin", -1), File{}}, oldSize), 0);
}

// The check reads the old sizes from the disk: files that are there, in the client folder, in
// folders below it, through a link, and the other separator, are counted as replaced; a file
// that is not there is new. Sparse files of three quarters of the free space each: counted as
// replaced, two of them fit; counted as new, they do not.
TEST(FreeSpace, TheOldSizesAreThoseOnTheDisk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("a/b")));
    const std::optional<std::int64_t> free = platform::FreeSpace(dir.path());
    ASSERT_TRUE(free.has_value());
    const std::int64_t size = *free / 4 * 3;
    for (const char* name : {"top.bin", "a/b/deep.bin", "a/real.bin"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
    }
    ASSERT_TRUE(QFile::link(dir.filePath("a/real.bin"), dir.filePath("a/linked.bin")));
    const auto entry = [size](const char* path) {
        File file;
        file.path = QString::fromLatin1(path);
        file.size = 1;
        file.unpackedSize = size;
        return file;
    };
    struct Row {
        const char* name;
        const char* first;
        const char* second;
        bool fits;
    };
    const Row rows[] = {
        {"two files there", "top.bin", "a\\b\\deep.bin", true},
        {"one through a link", "a/linked.bin", "a/b/deep.bin", true},
        {"one not there", "top.bin", "a/b/none.bin", false},
        {"one in a folder not there", "none/top.bin", "top.bin", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<QString> shortfall = engine::CheckFreeSpace(
            {entry(row.first), entry(row.second), File{}}, dir.path(), nullptr);
        EXPECT_EQ(!shortfall.has_value(), row.fits) << shortfall.value_or(QString()).toStdString();
    }
}

TEST(FreeSpace, TheBoxRoundsTheNeedUpAndTheFreeSpaceDown) {
    engine::TextList texts(engine::LanguageTexts(engine::LanguageEnglish));
    EXPECT_FALSE(engine::FreeSpaceShortfall(5000000, 5000000, &texts));
    EXPECT_EQ(engine::FreeSpaceShortfall(5000001, 4999999, &texts).value_or(QString()),
              QStringLiteral("Not enough free space: the update needs 6 MB, 4 MB free."));
}

}  // namespace
