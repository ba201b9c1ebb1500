// A re-publish trusts the sizes, times and digests the previous publish recorded instead of
// reading the files again. The tests replace a file's bytes while keeping its size and time:
// a list that keeps naming the old digest shows the file was not read.

#include "support/publish_fixture.h"

#include "publish/publish_cache.h"
#include "publish/signing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using publish_testing::Bunzip;
using publish_testing::PublishFolders;
using publish_testing::RandomBytes;
using publish_testing::ReadAll;

// Times in these tests are nanoseconds since the epoch in one integer, the same unit that
// Options::clockNs returns.
constexpr std::int64_t Second = 1'000'000'000;
// A time well before any test runs, in its own second.
constexpr std::int64_t Old = 1'600'000'000 * Second + 123'456'789;

void SetModified(const QString& path, std::int64_t ns) {
    // Division rounds toward zero, but tv_nsec must lie between 0 and 999,999,999, so a negative
    // time with a remainder needs one second less. For -5 s - 1 ns this gives -6 seconds and
    // 999,999,999 nanoseconds.
    const std::int64_t seconds = ns / Second - (ns % Second < 0 ? 1 : 0);
    const timespec time{static_cast<time_t>(seconds), static_cast<long>(ns - seconds * Second)};
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0)
        << path.toStdString();
    // Reads the time back because a file system with coarser times would round it, and the rows
    // that differ by one nanosecond would then prove nothing.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    ASSERT_EQ(static_cast<std::int64_t>(status.st_mtim.tv_sec) * Second + status.st_mtim.tv_nsec,
              ns)
        << "the file system keeps no such time";
}

// Replaces the bytes of `relative` and gives it the modification time `ns`.
void Rewrite(PublishFolders& folders, const QString& relative, const QByteArray& content,
             std::int64_t ns) {
    // The bytes go first, since writing them sets the modification time to now.
    folders.Write(relative, content);
    SetModified(folders.SourcePath(relative), ns);
}

std::string Hex(const QByteArray& content, QCryptographicHash::Algorithm algorithm) {
    return QCryptographicHash::hash(content, algorithm).toHex().toStdString();
}

// The attribute `name` of the list's entry for `path` ("" when there is none).
std::string ListAttribute(const PublishFolders& folders, const char* path, const char* name) {
    // Paths in the list use `\`, so callers ask for `Data\\a.bin`. If the list cannot be loaded,
    // the failure is recorded and the empty document leads to the "" at the end.
    pugi::xml_document document;
    EXPECT_TRUE(
        document.load_file(folders.OutputPath(QStringLiteral("files.xml")).toStdString().c_str()));
    for (pugi::xml_node node : document.document_element().children()) {
        // The string_view makes this compare characters; two plain pointers would compare
        // addresses.
        if (std::string_view(node.attribute("path").value()) == path) {
            return node.attribute(name).value();
        }
    }
    return {};
}

QString CachePath(const PublishFolders& folders) {
    return folders.OutputPath(publish::CacheName);
}

// Unlike Rewrite this leaves the modification time at now. It is meant for files in the output
// folder, whose time these tests do not set.
void Overwrite(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

TEST(PublishCacheTest, AFileWithItsRecordedSizeAndTimeIsNotReadAgain) {
    // Both texts have five bytes. With the time set to Old as well, nothing but reading the file
    // can tell them apart.
    const QByteArray before = "first";
    const QByteArray after = "other";
    // A signed list also carries a SHA-256 for each file, so that digest has to come from the
    // cache too.
    for (const bool signedList : {false, true}) {
        SCOPED_TRACE(signedList ? "signed" : "unsigned");
        PublishFolders folders;
        publish::Options options = folders.Options();
        if (signedList) {
            options.signKeyPath = folders.elsewhere_.filePath(QStringLiteral("key.pem"));
            publish::SigningKey::Generate(options.signKeyPath);
        }
        Rewrite(folders, QStringLiteral("Data/a.bin"), before, Old);
        Rewrite(folders, QStringLiteral("b.bin"), "kept", Old);
        folders.Publish(options);
        ASSERT_TRUE(QFile::exists(CachePath(folders)));
        EXPECT_EQ(QFile(CachePath(folders)).permissions() & QFileDevice::ReadOther,
                  QFileDevice::ReadOther);
        // The cache lies in the output folder beside the list, but must not be named in it, or
        // clients would take it for a published file.
        EXPECT_FALSE(
            ReadAll(folders.OutputPath(QStringLiteral("files.xml"))).contains("brelmar-publish"));

        // From here the source holds "other" under the recorded size and time, so the old digests
        // expected below can come only from the record.
        Rewrite(folders, QStringLiteral("Data/a.bin"), after, Old);
        publish::Summary summary = folders.Publish(options);
        EXPECT_EQ(summary.written, 0);
        EXPECT_EQ(summary.unchanged, 2);
        EXPECT_EQ(ListAttribute(folders, "Data\\a.bin", "hash"),
                  Hex(before, QCryptographicHash::Md5));
        if (signedList) {
            EXPECT_EQ(ListAttribute(folders, "Data\\a.bin", "sha256"),
                      Hex(before, QCryptographicHash::Sha256));
        }

        // --rehash reads it, and the cache it leaves records what it read.
        options.rehash = true;
        summary = folders.Publish(options);
        // Both files are read again, but b.bin still has the same bytes, so a.bin is the single
        // one written.
        EXPECT_EQ(summary.written, 1);
        options.rehash = false;
        // A plain publish straight after shows what --rehash recorded: had the old record
        // survived, the digest of "first" would return here.
        folders.Publish(options);
        EXPECT_EQ(ListAttribute(folders, "Data\\a.bin", "hash"),
                  Hex(after, QCryptographicHash::Md5));
        if (signedList) {
            EXPECT_EQ(ListAttribute(folders, "Data\\a.bin", "sha256"),
                      Hex(after, QCryptographicHash::Sha256));
        }
        EXPECT_EQ(Bunzip(ReadAll(folders.OutputPath(QStringLiteral("Data/a.bin.bz2")))), after);
        EXPECT_EQ(ListAttribute(folders, "b.bin", "hash"), Hex("kept", QCryptographicHash::Md5));
    }
}

// A file changed in the same second as the record, or later, might change again without its time
// showing it. So a record is trusted only when the file's time lies before the second in which the
// record was taken, and both time and size still match exactly.
TEST(PublishCacheTest, OnlyAnOlderTimeAndTheSameSizeAreTrusted) {
    // The first publish records at `Taken`, half way through its second.
    constexpr std::int64_t Taken = 1'700'000'000 * Second + 500'000'000;
    // The start of the record's second, 1,700,000,000 s. One nanosecond earlier is trusted, while
    // this time itself is not, although it lies half a second before the record.
    constexpr std::int64_t TakenSecond = Taken - 500'000'000;
    struct Row {
        const char* name;
        std::int64_t firstTime;
        QByteArray second;  // the bytes of the second publish
        std::int64_t secondTime;
        bool read;  // the second publish reads the file
    };
    // "bbbb" is as long as the "aaaa" of the first publish, so in all rows but the last the size
    // matches and the time alone decides.
    const std::vector<Row> rows = {
        {"the last nanosecond before the record's second", TakenSecond - 1, "bbbb", TakenSecond - 1,
         false},
        {"years before", Old, "bbbb", Old, false},
        {"before the epoch", -5 * Second - 1, "bbbb", -5 * Second - 1, false},
        {"the record's second, before the record", TakenSecond, "bbbb", TakenSecond, true},
        {"the record's second, after the record", Taken + 400'000'000, "bbbb", Taken + 400'000'000,
         true},
        {"a later second", Taken + 10 * Second, "bbbb", Taken + 10 * Second, true},
        {"a time one nanosecond on", Old, "bbbb", Old + 1, true},
        {"a time one nanosecond back", Old, "bbbb", Old - 1, true},
        {"another size", Old, "bbbbb", Old, true},
    };
    const QByteArray first = "aaaa";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PublishFolders folders;
        publish::Options options = folders.Options();
        Rewrite(folders, QStringLiteral("a.bin"), first, row.firstTime);
        options.clockNs = [] { return Taken; };
        folders.Publish(options);
        Rewrite(folders, QStringLiteral("a.bin"), row.second, row.secondTime);
        // The second publish runs 100 seconds later, so even the row at Taken + 10 s is in the
        // past by then. It must still be read, which shows that the limit is the time of the
        // record and not the present time.
        options.clockNs = [] { return Taken + 100 * Second; };
        const publish::Summary summary = folders.Publish(options);
        // A trusted file keeps both its old digest and its old compressed copy, so the list and
        // the .bz2 are checked against the same bytes.
        const QByteArray& listed = row.read ? row.second : first;
        EXPECT_EQ(ListAttribute(folders, "a.bin", "hash"), Hex(listed, QCryptographicHash::Md5));
        EXPECT_EQ(summary.written, row.read ? 1 : 0);
        EXPECT_EQ(Bunzip(ReadAll(folders.OutputPath(QStringLiteral("a.bin.bz2")))), listed);
    }
}

TEST(PublishCacheTest, AMissingDamagedOrForeignCacheIsIgnored) {
    const QByteArray before = "first";
    const QByteArray after = "other";
    struct Row {
        const char* name;
        // Runs between the two publishes, after the source has changed. An ASSERT inside leaves
        // only the lambda, and the row then continues with the failure recorded.
        std::function<void(PublishFolders&)> spoil;
        bool read;  // the second publish reads the file
    };
    // The intact row is the control: without it, the other rows would also pass if the cache were
    // not used at all.
    const std::vector<Row> rows = {
        {"intact", [](PublishFolders&) {}, false},
        {"missing", [](PublishFolders& f) { ASSERT_TRUE(QFile::remove(CachePath(f))); }, true},
        {"empty", [](PublishFolders& f) { Overwrite(CachePath(f), {}); }, true},
        {"cut by its last byte",
         [](PublishFolders& f) { Overwrite(CachePath(f), ReadAll(CachePath(f)).chopped(1)); },
         true},
        {"cut in half",
         [](PublishFolders& f) {
             const QByteArray text = ReadAll(CachePath(f));
             Overwrite(CachePath(f), text.first(text.size() / 2));
         },
         true},
        {"random bytes", [](PublishFolders& f) { Overwrite(CachePath(f), RandomBytes(300, 5)); },
         true},
        {"of another version",
         [](PublishFolders& f) {
             QByteArray text = ReadAll(CachePath(f));
             text.replace("brelmar-publish-cache 1\n", "brelmar-publish-cache 2\n");
             Overwrite(CachePath(f), text);
         },
         true},
        {"a record whose digest is no digest",
         [](PublishFolders& f) {
             QByteArray text = ReadAll(CachePath(f));
             // An MD5 in hex has 32 characters, so the replacement keeps the length and layout of
             // the record and spoils nothing but the digits.
             const QByteArray digest =
                 QByteArray::fromStdString(Hex("first", QCryptographicHash::Md5));
             ASSERT_TRUE(text.contains(digest));
             text.replace(digest, QByteArray(32, 'z'));
             Overwrite(CachePath(f), text);
         },
         true},
        {"beside a list written again by another hand",
         [](PublishFolders& f) {
             const QString list = f.OutputPath(QStringLiteral("files.xml"));
             pugi::xml_document document;
             ASSERT_TRUE(document.load_file(list.toStdString().c_str()));
             // Saves the same entries through another writer, without indentation. The cache
             // itself is untouched, but the list beside it is no longer the one that publish
             // wrote.
             ASSERT_TRUE(document.save_file(list.toStdString().c_str(), "", pugi::format_raw));
         },
         true},
        {"of another source folder with the same list",
         [](PublishFolders& f) {
             // The other source has the same name, bytes and time. Its cache and list are copied
             // together so that they fit each other, which leaves the source folder as the one
             // difference.
             PublishFolders other;
             Rewrite(other, QStringLiteral("a.bin"), "first", Old);
             other.Publish();
             for (const QString& name : {publish::CacheName, QStringLiteral("files.xml")}) {
                 Overwrite(f.OutputPath(name), ReadAll(other.OutputPath(name)));
             }
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PublishFolders folders;
        Rewrite(folders, QStringLiteral("a.bin"), before, Old);
        folders.Publish();
        Rewrite(folders, QStringLiteral("a.bin"), after, Old);
        // The order matters: the first publish records "first", the source changes unnoticed, and
        // then the cache is spoiled. A publish that ignores the cache reads "other"; one that
        // trusts it still lists "first".
        row.spoil(folders);
        folders.Publish();
        const QByteArray& listed = row.read ? after : before;
        EXPECT_EQ(ListAttribute(folders, "a.bin", "hash"), Hex(listed, QCryptographicHash::Md5));
        EXPECT_EQ(Bunzip(ReadAll(folders.OutputPath(QStringLiteral("a.bin.bz2")))), listed);
    }
}

TEST(PublishCacheTest, AFailedPublishKeepsTheOldCache) {
    PublishFolders folders;
    Rewrite(folders, QStringLiteral("a.bin"), "first", Old);
    folders.Publish();
    const QByteArray cache = ReadAll(CachePath(folders));

    // A change the cache hides on purpose: after the failed run, the digest in the list tells
    // whether the old record is still in use.
    Rewrite(folders, QStringLiteral("a.bin"), "other", Old);
    folders.Write(QStringLiteral("New/b.bin"), "new");
    folders.Write(QStringLiteral("Blocked/x.bin"), "x");
    // Something that is no folder stands where a folder of the output is needed.
    Overwrite(folders.OutputPath(QStringLiteral("Blocked")), "in the way");
    EXPECT_THROW(folders.Publish(), publish::PublishError);
    // Compared byte for byte, so records of a publish that did not finish must not get in, not
    // even for files it could have handled.
    EXPECT_EQ(ReadAll(CachePath(folders)), cache);

    // And the next publish still trusts it.
    ASSERT_TRUE(QFile::remove(folders.OutputPath(QStringLiteral("Blocked"))));
    folders.Publish();
    // a.bin is answered from the old record and so keeps the digest of "first", while
    // Blocked/x.bin has no record and is read.
    EXPECT_EQ(ListAttribute(folders, "a.bin", "hash"), Hex("first", QCryptographicHash::Md5));
    EXPECT_EQ(ListAttribute(folders, "Blocked\\x.bin", "hash"), Hex("x", QCryptographicHash::Md5));
    // The publish that succeeds does replace the cache, as it now has records for the two new
    // files.
    EXPECT_NE(ReadAll(CachePath(folders)), cache);
}

TEST(PublishCacheTest, TheProgramReadsEveryFileWithRehash) {
    PublishFolders folders;
    Rewrite(folders, QStringLiteral("a.bin"), "first", Old);
    const QString program = QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-publish");
    // Takes the arguments by value, so that the options stand first and the source and output
    // folders are appended after them.
    auto run = [&](QStringList arguments) {
        arguments << folders.source_.path() << folders.OutputPath();
        QProcess process;
        process.start(program, arguments);
        // Waits up to a minute. The result is also false when the program could not be started, so
        // a missing binary fails here.
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return ListAttribute(folders, "a.bin", "hash");
    };
    // The runs build on each other: the first fills the cache, the second trusts it despite the
    // new bytes, and the third reads the file. The program uses the real clock, and Old lies far
    // enough back to be trusted under it.
    EXPECT_EQ(run({}), Hex("first", QCryptographicHash::Md5));
    Rewrite(folders, QStringLiteral("a.bin"), "other", Old);
    EXPECT_EQ(run({}), Hex("first", QCryptographicHash::Md5));
    EXPECT_EQ(run({QStringLiteral("--rehash")}), Hex("other", QCryptographicHash::Md5));
}

}  // namespace
