// Modes of downloaded files: a replaced file keeps its mode; a new one is executable (as the
// umask allows) when it is the game's program, the launcher, or an ELF program or a script by
// its first bytes, and an ordinary file otherwise.
#include "engine/pipeline/atomic_file_writer.h"
#include "pipeline_fixture.h"

#include <sys/stat.h>

#include <optional>

namespace pipeline_testing {
namespace {

// The mask 07777 drops the file type and keeps the permission, setuid, setgid and sticky bits. A
// file that cannot be examined gives 0, which no row expects, so a missing file shows up as a
// mismatch.
unsigned ModeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Sets the umask for one row and puts the previous one back.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
    // whole process, so it has to be put back before the next row or test.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    // A copy would restore the mask a second time, at the end of its own life.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

class FileModeTest : public PipelineTest {};

// Runs each row through a whole fetch. New programs get 0777 less the umask and other new files
// 0666 less it: 0777 under 027 gives 0750, and 0666 under 022 gives 0644. A replaced file's mode
// is expected back unchanged, even when the new content is an ELF program.
TEST_F(FileModeTest, NewFilesAreExecutableOnlyWhenTheyArePrograms) {
    // The literal is split after \x7f because 'E' is a hex digit and would be taken into the
    // escape. The explicit length keeps the closing zero byte.
    const QByteArray elf(
        "\x7f"
        "ELF\2\1\1\0",
        8);
    const QByteArray windows("MZ\x90\0", 4);
    struct Row {
        const char* name;
        const char* path;  // as the list gives it
        QByteArray content;
        std::optional<unsigned> existing;  // the mode of a file it replaces
        const char* gamePath;
        mode_t umask;
        // Differs from the path in the launcher's row: the fixture names "launcher.bin" as the
        // running launcher, so the new one lands in "launcher.bin.new".
        const char* written;  // where it lands
        unsigned mode;
    };
    const Row rows[] = {
        {"a data file", "Data\\map.dat", "data", {}, "bin\\game.exe", 022, "Data/map.dat", 0644},
        {"a data file under umask 077",
         "Data\\map.dat",
         "data",
         {},
         "bin\\game.exe",
         077,
         "Data/map.dat",
         0600},
        {"an ELF program", "bin\\tool", elf, {}, "bin\\game.exe", 022, "bin/tool", 0755},
        {"an ELF program under umask 027",
         "bin\\tool",
         elf,
         {},
         "bin\\game.exe",
         027,
         "bin/tool",
         0750},
        {"a script", "run.sh", "#!/bin/sh\nexit 0\n", {}, "bin\\game.exe", 022, "run.sh", 0755},
        {"a Windows program that is not the game",
         "bin\\other.exe",
         windows,
         {},
         "bin\\game.exe",
         022,
         "bin/other.exe",
         0644},
        {"the game's program, whatever it holds",
         "bin\\game.exe",
         windows,
         {},
         "bin\\game.exe -launcher 1",
         022,
         "bin/game.exe",
         0755},
        {"the game's program named with the other separator",
         "bin/game.exe",
         "x",
         {},
         "bin\\game.exe",
         002,
         "bin/game.exe",
         0775},
        {"a file whose name only begins like the game's",
         "bin\\game.exe.cfg",
         "x",
         {},
         "bin\\game.exe",
         022,
         "bin/game.exe.cfg",
         0644},
        {"the launcher, beside the running one",
         "launcher.bin",
         "new launcher",
         {},
         "bin\\game.exe",
         022,
         "launcher.bin.new",
         0755},
        {"a replaced program keeps its mode", "bin\\tool", elf, 0700, "bin\\game.exe", 022,
         "bin/tool", 0700},
        {"a replaced data file keeps its mode", "Data\\map.dat", elf, 0640, "bin\\game.exe", 022,
         "Data/map.dat", 0640},
        {"a replaced game program keeps its mode", "bin\\game.exe", windows, 0600, "bin\\game.exe",
         022, "bin/game.exe", 0600},
    };
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("Data")) && QDir().mkpath(QStringLiteral("bin")));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A file left at the target would count as one being replaced, and its mode would be kept.
        QFile::remove(QString::fromUtf8(row.written));
        QString local = QString::fromUtf8(row.path).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (row.existing) {
            Put(local, "old");
            // Set explicitly, since the mode of a file made by Put depends on the umask in force.
            ASSERT_EQ(::chmod(local.toUtf8().constData(), *row.existing), 0);
        }
        // Placed after the old file is prepared and held to the end of the iteration, so it covers
        // the whole fetch.
        const ScopedUmask mask(row.umask);
        settings_.gamePath = QString::fromUtf8(row.gamePath);
        const Payload payload = MakePayload(QString::fromUtf8(row.path), row.content);
        StartFetch({EntryFor(payload)});
        FeedAll(payload.stream);
        EXPECT_EQ(Read(QString::fromUtf8(row.written)), row.content);
        EXPECT_EQ(ModeOf(row.written), row.mode) << std::oct << ModeOf(row.written);
        EXPECT_TRUE(Boxes().empty());
        QFile::remove(local);
        QFile::remove(QString::fromUtf8(row.written));
    }
}

// Writes straight to AtomicFileWriter, without a pipeline, so the sizes of the writes are exact.
// The first bytes have to be gathered across calls: an empty write must not use up the chance,
// three of the four ELF bytes are not enough, and a header after other data does not count.
TEST_F(FileModeTest, TheHeaderIsRecognisedWhenItArrivesInPieces) {
    const ScopedUmask mask(022);
    const struct {
        const char* name;
        std::vector<QByteArray> writes;
        unsigned mode;
    } rows[] = {
        {"ELF byte by byte", {"\x7f", "E", "L", "F", "rest"}, 0755},
        {"#! in two writes", {"#", "!/bin/sh\n"}, 0755},
        {"an empty first write", {"", "#!"}, 0755},
        {"ELF cut short",
         {"\x7f"
          "EL"},
         0644},
        {"a header later in the file",
         {"data",
          "\x7f"
          "ELF"},
         0644},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this the new file would replace the last row's and keep its mode, so "ELF cut
        // short" would end with the 0755 of the row before it.
        QFile::remove(QStringLiteral("piece"));
        engine::AtomicFileWriter writer;
        ASSERT_EQ(writer.Open(QStringLiteral("piece")), 0);
        for (const QByteArray& part : row.writes) {
            ASSERT_TRUE(writer.Write(part.constData(), static_cast<std::size_t>(part.size())));
        }
        ASSERT_EQ(writer.Commit(), 0);
        EXPECT_EQ(ModeOf("piece"), row.mode) << std::oct << ModeOf("piece");
    }
}

}  // namespace
}  // namespace pipeline_testing
