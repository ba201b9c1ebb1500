/*
 * Publishes small source folders and checks what ends up in the output: the files.xml list, one
 * .bz2 stream per source file, and the download.php script. A test arranges the source, calls the
 * publisher, then compares hashes, sizes and unpacked bytes with the source, or compares snapshots
 * of the output taken before and after. Publishing twice into the same output is what shows how
 * stamps, kept files and removals carry over from the earlier list. Refusals are expected as a
 * PublishError whose message names the culprit. The glob matcher is also tested alone, and the
 * built program is run as a separate process for its exit codes.
 */
#include "support/publish_fixture.h"

#include "engine/list/file_entry.h"
#include "publish/glob.h"
#include "publish/source_scan.h"
#include "support/folder_snapshot.h"
#include "support/in_locale.h"
#include "support/qt_printers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <pugixml.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using publish_testing::Bunzip;
using publish_testing::PublishFixture;
using publish_testing::RandomBytes;
using publish_testing::ReadAll;
using testing_support::Describe;
using testing_support::Snapshot;

// Hashes the uncompressed source file for comparison with the list. The digest starts zeroed, and
// a failed read is recorded as a test failure without ending the test.
engine::Digest Md5Of(const QString& path) {
    engine::Digest digest{};
    int openError = 0;
    EXPECT_TRUE(engine::HashFile(path, digest, openError))
        << path.toStdString() << ": " << openError;
    return digest;
}

class PublishTest : public PublishFixture {};

TEST_F(PublishTest, ListAndStreamsMatchTheSource) {
    Write(QStringLiteral("readme.txt"), "hello\n");
    Write(QStringLiteral("Data/empty.dat"), "");
    // Larger than one bzip2 block of 900 kB: still one stream.
    Write(QStringLiteral("Data/Maps/world.bin"), RandomBytes(2'000'000, 1));
    Write(QStringLiteral("Data/Lição.ini"), "[x]\n");
    Write(QStringLiteral("bin/launcher.exe"), "MZ launcher");
    Write(QStringLiteral("bin/game.exe"), "MZ game");
    publish::Options options = Options();
    // The upper-case pattern must still match launcher.exe and game.exe, because globs ignore
    // case. Both therefore have to come out as critical.
    options.criticalGlobs = {QStringLiteral("bin/*.EXE")};
    options.onceGlobs = {QStringLiteral("**/*.ini")};
    options.selfPath = QStringLiteral("bin/launcher.exe");
    const publish::Summary summary = Publish(options);
    // Six files were written to the source, the empty one among them, and a first publish has no
    // earlier streams to keep, so files and written agree.
    EXPECT_EQ(summary.files, 6);
    EXPECT_EQ(summary.written, 6);
    EXPECT_TRUE(summary.unusedGlobs.isEmpty());

    const List list = ReadList();
    ASSERT_EQ(list.entries.size(), 6u);
    for (const engine::File& entry : list.entries) {
        SCOPED_TRACE(entry.path.toStdString());
        // List entries use backslashes, while the source and output folders on disk use slashes.
        // The path is converted before it is used to find either file.
        QString slashed = entry.path;
        slashed.replace('\\', '/');
        EXPECT_EQ(entry.hash, Md5Of(SourcePath(slashed)));
        const QByteArray compressed = ReadAll(OutputPath(slashed + QStringLiteral(".bz2")));
        // The size in the list is that of the compressed stream, whereas the hash above is taken
        // over the uncompressed content. The two must not be mixed up.
        EXPECT_EQ(entry.size, compressed.size());
        int streams = 0;
        EXPECT_EQ(Bunzip(compressed, &streams), ReadAll(SourcePath(slashed)));
        EXPECT_EQ(streams, 1);
        // A bzip2 stream begins with "BZh" and a digit for its block size in units of 100 kB, so
        // "BZh9" means blocks of 900 kB.
        EXPECT_EQ(compressed.left(4), QByteArray("BZh9"));
        EXPECT_EQ(entry.critical, slashed.startsWith(QStringLiteral("bin/")));
        EXPECT_EQ(entry.once, slashed.endsWith(QStringLiteral(".ini")));
        // On a first publish every entry gets the one stamp of that run. Later runs mix old and
        // new stamps.
        EXPECT_EQ(entry.timestamp, summary.stamp);
    }
    ASSERT_NE(Find(list, QStringLiteral("Data\\Maps\\world.bin")), nullptr);
    // A launcher refuses an entry of size 0: an empty file's stream has its header and end.
    const engine::File* empty = Find(list, QStringLiteral("Data\\empty.dat"));
    ASSERT_NE(empty, nullptr);
    EXPECT_GT(empty->size, 0);
    EXPECT_EQ(empty->unpackedSize, 0);
    EXPECT_EQ(list.self.path, QStringLiteral("bin\\launcher.exe"));
    const engine::File* launcher = Find(list, QStringLiteral("bin\\launcher.exe"));
    ASSERT_NE(launcher, nullptr);
    EXPECT_EQ(list.self.hash, launcher->hash);
    EXPECT_EQ(list.self.size, launcher->size);
    EXPECT_EQ(ReadAll(OutputPath(QStringLiteral("download.php"))),
              ReadAll(publish_testing::ScriptInSourceTree()));

    // The document itself: self first, then the entries in the reader's order, nothing the
    // reader would refuse.
    const QByteArray text = ReadAll(OutputPath(QStringLiteral("files.xml")));
    // Stamps are attributes of an entry, so an element whose name begins with "timestamp" must not
    // appear.
    EXPECT_FALSE(text.contains("<timestamp")) << text.toStdString();
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(text.constData(), static_cast<size_t>(text.size())));
    pugi::xml_node node = document.document_element().first_child();
    EXPECT_STREQ(node.name(), "self");
    std::vector<engine::File> inOrder;
    // The loop starts at the sibling after self, so the self element takes no part in the order
    // check.
    for (node = node.next_sibling(); node; node = node.next_sibling()) {
        EXPECT_TRUE(std::string_view(node.name()) == "file" ||
                    std::string_view(node.name()) == "critical");
        // Sizes must be plain decimal digits: a sign, a blank or a hexadecimal letter would be
        // found here.
        EXPECT_EQ(std::string_view(node.attribute("size").value()).find_first_not_of("0123456789"),
                  std::string_view::npos);
        engine::File entry;
        entry.path = QString::fromUtf8(node.attribute("path").value());
        inOrder.push_back(entry);
    }
    EXPECT_TRUE(std::is_sorted(inOrder.begin(), inOrder.end(), engine::FileNameLess));
}

TEST_F(PublishTest, RepublishingRaisesOnlyWhatChanged) {
    Write(QStringLiteral("keep.txt"), "same");
    Write(QStringLiteral("Data/change.bin"), "old");
    Write(QStringLiteral("Gone/gone.bin"), "bye");
    Publish();

    // An earlier list whose newest stamp lies in the future: a changed file must still rise
    // above it, whatever the clock says.
    const QString listPath = OutputPath(QStringLiteral("files.xml"));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(listPath.toStdString().c_str()));
    const std::int64_t future = QDateTime::currentSecsSinceEpoch() + 1'000'000'000;
    for (pugi::xml_node node : document.document_element().children()) {
        if (std::string_view(node.attribute("path").value()) == "Gone\\gone.bin") {
            // Stamps are stored in hexadecimal, hence base 16. The future stamp goes on the entry
            // whose source is deleted below, so the publisher has to take the maximum over the
            // whole earlier list, not just over files that remain.
            node.attribute("timestamp") = QByteArray::number(qlonglong(future), 16).constData();
        }
    }
    ASSERT_TRUE(document.save_file(listPath.toStdString().c_str()));
    // Read after the edit, so that the future stamp is among the values compared below.
    const List before = ReadList();
    // Unchanged compressed files must not be written again.
    const QString keptStream = OutputPath(QStringLiteral("keep.txt.bz2"));
    // Backdating the stream makes a rewrite visible: a newly written file would carry today's
    // modification time instead of one three days old.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        QFile file(keptStream);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }

    Write(QStringLiteral("Data/change.bin"), "new content");
    Write(QStringLiteral("Data/added.bin"), "added");
    ASSERT_TRUE(QDir(SourcePath(QStringLiteral("Gone"))).removeRecursively());
    const publish::Summary summary = Publish();
    // The two written files are change.bin and added.bin, the unchanged one is keep.txt, and the
    // removed one is gone.bin.
    EXPECT_EQ(summary.written, 2);
    EXPECT_EQ(summary.unchanged, 1);
    EXPECT_EQ(summary.removed, 1);

    const List after = ReadList();
    ASSERT_EQ(after.entries.size(), 3u);
    const engine::File* kept = Find(after, QStringLiteral("keep.txt"));
    const engine::File* changed = Find(after, QStringLiteral("Data\\change.bin"));
    const engine::File* added = Find(after, QStringLiteral("Data\\added.bin"));
    ASSERT_TRUE(kept && changed && added);
    EXPECT_EQ(kept->timestamp, Find(before, QStringLiteral("keep.txt"))->timestamp);
    // The comparison covers gone.bin too, which the new list no longer holds. An update that saw
    // the earlier list thus meets higher stamps for both the changed and the added file.
    for (const engine::File& earlier : before.entries) {
        EXPECT_GT(changed->timestamp, earlier.timestamp) << earlier.path.toStdString();
        EXPECT_GT(added->timestamp, earlier.timestamp) << earlier.path.toStdString();
    }
    EXPECT_EQ(changed->hash, Md5Of(SourcePath(QStringLiteral("Data/change.bin"))));
    EXPECT_EQ(Bunzip(ReadAll(OutputPath(QStringLiteral("Data/change.bin.bz2")))), "new content");
    EXPECT_EQ(QFileInfo(keptStream).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch());
    EXPECT_FALSE(QFileInfo::exists(OutputPath(QStringLiteral("Gone/gone.bin.bz2"))));
    // Once its last stream is removed, the emptied folder has to go as well.
    EXPECT_FALSE(QFileInfo::exists(OutputPath(QStringLiteral("Gone"))));

    // Nothing changed at all: nothing written, the list stays byte for byte.
    const QByteArray list = ReadAll(listPath);
    const publish::Summary again = Publish();
    EXPECT_EQ(again.written, 0);
    EXPECT_EQ(again.unchanged, 3);
    EXPECT_EQ(ReadAll(listPath), list);
}

TEST_F(PublishTest, ALostCompressedFileIsWrittenAgain) {
    Write(QStringLiteral("a.bin"), "content");
    Publish();
    // The source holds a single file, so the first entry is a.bin. Its stamp must be read before
    // the second publish replaces the list.
    const std::int64_t stamp = ReadList().entries.begin()->timestamp;
    ASSERT_TRUE(QFile::remove(OutputPath(QStringLiteral("a.bin.bz2"))));
    Publish();
    EXPECT_EQ(Bunzip(ReadAll(OutputPath(QStringLiteral("a.bin.bz2")))), "content");
    // The content is the one the launcher may already hold: its stamp may stay.
    EXPECT_GE(ReadList().entries.begin()->timestamp, stamp);
}

TEST_F(PublishTest, LinksInsideTheSourceArePublishedWithTheirTargetsContent) {
    Write(QStringLiteral("Data/real.bin"), "real");
    ASSERT_EQ(::symlink("real.bin", SourcePath(QStringLiteral("Data/alias.bin")).toUtf8()), 0);
    // Relative targets resolve from the folder holding the link. Linked therefore shows both files
    // of Data, which gives four entries: real.bin and alias.bin, once under Data and once under
    // Linked.
    ASSERT_EQ(::symlink("Data", SourcePath(QStringLiteral("Linked")).toUtf8()), 0);
    Publish();
    const List list = ReadList();
    EXPECT_EQ(list.entries.size(), 4u);
    for (const char* path : {"Data/alias.bin.bz2", "Linked/real.bin.bz2", "Linked/alias.bin.bz2"}) {
        EXPECT_EQ(Bunzip(ReadAll(OutputPath(QString::fromUtf8(path)))), "real") << path;
    }
}

// One way to make publishing fail. The arrange step runs after a successful first publish and may
// alter the source folder, the options, or both.
struct Refusal {
    const char* name;
    std::function<void(publish_testing::PublishFolders&, publish::Options&)> arrange;
    const char* named;  // the path the message must name
};

// A fatal assertion returns from this helper only. The calling code goes on, but the test is
// already marked as failed.
void Link(const QString& target, const QString& at) {
    ASSERT_EQ(::symlink(target.toUtf8().constData(), at.toUtf8().constData()), 0)
        << at.toStdString();
}

// The publisher refuses case twins by the launcher's own fold, whatever the locale: "FILE" and
// "file" are twins in Turkish too, and names the fold keeps apart are published side by side.
TEST(PublishRefusalTest, CaseTwinsByTheLaunchersFoldInEveryLocale) {
    struct Row {
        const char* first;
        const char* second;
        bool twins;
    };
    // Lower-casing "FILE" by Turkish rules gives a dotless i, which would hide the first pair.
    // Upper-casing could merge i with dotless i, and "ß" with "SS", though the launcher's fold
    // keeps those pairs apart.
    const Row rows[] = {
        {"Data/FILE.bin", "data/file.bin", true},
        {"Data/Região.bin", "Data/REGIÃO.bin", true},
        {"Data/i.bin", "Data/\u0131.bin", false},
        {"Data/straße.bin", "Data/STRASSE.bin", false},
    };
    for (const char* locale : {"tr_TR", "en_US"}) {
        SCOPED_TRACE(locale);
        testing_support::InLocale(QLocale(QString::fromLatin1(locale)), [&] {
            for (const Row& row : rows) {
                SCOPED_TRACE(row.second);
                // Fresh folders for each row keep names of an earlier row from causing or hiding a
                // clash.
                publish_testing::PublishFolders folders;
                folders.Write(QString::fromUtf8(row.first), "x");
                folders.Write(QString::fromUtf8(row.second), "y");
                try {
                    publish::Publish(folders.Options());
                    // Reached only when publishing succeeded, which is right for pairs that are
                    // not twins. The handler below checks the opposite case.
                    EXPECT_FALSE(row.twins) << "not refused";
                } catch (const publish::PublishError& error) {
                    EXPECT_TRUE(row.twins) << error.message().toStdString();
                    EXPECT_TRUE(
                        error.message().contains(QStringLiteral("differ only in letter case")))
                        << error.message().toStdString();
                }
            }
        });
    }
}

TEST(PublishRefusalTest, RefusesWhatTheLauncherWouldDropAndLeavesTheOutputAlone) {
    using Folders = publish_testing::PublishFolders;
    auto writing = [](const char* path) {
        // The lambda keeps just the pointer, which is enough here because the paths passed in are
        // string literals and outlive it.
        return [path](Folders& f, publish::Options&) { f.Write(QString::fromUtf8(path), "x"); };
    };
    const std::vector<Refusal> cases = {
        {"less-than", writing("Data/a<b.txt"), "Data\\a<b.txt"},
        {"question mark", writing("what?.txt"), "what?.txt"},
        {"colon", writing("C:x.txt"), "C:x.txt"},
        {"backslash in a name", writing("Data/a\\b.txt"), "Data\\a\\b.txt"},
        {"control character", writing("tab\there"), "tab\there"},
        {"final dot", writing("Data./x.txt"), "Data."},
        {"final space", writing("Data/x.txt "), "Data\\x.txt "},
        {"device name", writing("Sound/aux.wav"), "Sound\\aux.wav"},
        {"letter case twins",
         [](Folders& f, publish::Options&) {
             // The names differ in case in the folder as well as in the file, so the comparison
             // has to cover the whole path. This needs a file system that tells case apart.
             f.Write("Data/Map.bin", "x");
             f.Write("data/map.BIN", "y");
         },
         "map.BIN"},
        {"link to a folder outside",
         [](Folders& f, publish::Options&) { Link(f.elsewhere_.path(), f.SourcePath("outside")); },
         "outside"},
        {"link to a file outside",
         [](Folders& f, publish::Options&) {
             QFile secret(f.elsewhere_.path() + "/secret");
             ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
             Link(secret.fileName(), f.SourcePath("Data/secret.bin"));
         },
         "Data\\secret.bin"},
        {"dangling link",
         [](Folders& f, publish::Options&) {
             Link("nowhere.bin", f.SourcePath("Data/dangling.bin"));
         },
         "Data\\dangling.bin"},
        {"link loop", [](Folders& f, publish::Options&) { Link("..", f.SourcePath("Data/up")); },
         "Data\\up"},
        {"a pipe",
         [](Folders& f, publish::Options&) {
             // Opening a pipe for reading normally blocks until a writer appears, so the publisher
             // must recognise it by its type instead of trying to read it.
             ASSERT_EQ(::mkfifo(f.SourcePath("Data/pipe").toUtf8().constData(), 0644), 0);
         },
         "Data\\pipe"},
        {"self not in the source",
         [](Folders&, publish::Options& o) { o.selfPath = "bin/launcher.exe"; },
         "bin/launcher.exe"},
        {"output inside the source",
         [](Folders& f, publish::Options& o) { o.outputDir = f.SourcePath("Data/out"); },
         "Data/out"},
    };
    for (const Refusal& row : cases) {
        SCOPED_TRACE(row.name);
        Folders folders;
        folders.Write("Data/ok.bin", "fine");
        // A good publish first gives the output real content, so the snapshots can show a stream
        // or list that was altered or removed.
        ASSERT_NO_THROW(publish::Publish(folders.Options()));
        const auto before = Snapshot(folders.OutputPath());
        publish::Options options = folders.Options();
        row.arrange(folders, options);
        // Gives the refused run pending work. Without a changed file, an untouched output would
        // prove nothing, since there would have been nothing to write.
        folders.Write("Data/ok.bin", "changed, so something would be written");
        try {
            publish::Publish(options);
            ADD_FAILURE() << "not refused";
        } catch (const publish::PublishError& error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(row.named)))
                << error.message().toStdString();
        }
        const auto after = Snapshot(folders.OutputPath());
        EXPECT_EQ(before, after) << Describe(before, after).toStdString();
    }
}

TEST_F(PublishTest, AFailureWhileWritingTakesEverythingBack) {
    Write(QStringLiteral("a.bin"), "a");
    Write(QStringLiteral("b.bin"), "b");
    Publish();
    // Many new files and a changed one give the run plenty to write besides the blocked one, so
    // that partial work would show up in the snapshot.
    for (int i = 0; i < 20; ++i) {
        Write(QStringLiteral("New/%1.bin").arg(i), RandomBytes(1000, i));
    }
    Write(QStringLiteral("Blocked/x.bin"), "x");
    Write(QStringLiteral("a.bin"), "a changed");
    // Something that is no folder stands where a folder of the output is needed.
    {
        QFile blocker(OutputPath(QStringLiteral("Blocked")));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // Taken after the blocker is created, so the blocker itself has to survive the failed run too.
    const auto before = Snapshot(OutputPath());
    EXPECT_THROW(Publish(), publish::PublishError);
    const auto after = Snapshot(OutputPath());
    EXPECT_EQ(before, after) << Describe(before, after).toStdString();
}

TEST_F(PublishTest, AnUnreadableEarlierListStopsPublishing) {
    Write(QStringLiteral("a.bin"), "a");
    ASSERT_TRUE(QDir().mkpath(OutputPath()));
    QFile list(OutputPath(QStringLiteral("files.xml")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The document is cut off inside a tag and cannot be parsed. Treating it as no list at all
    // would lose the stamps that new ones must exceed.
    list.write("<files><file path=\"a.bin\" hash=\"00\"");
    list.close();
    try {
        Publish();
        ADD_FAILURE() << "not refused";
    } catch (const publish::PublishError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("files.xml")))
            << error.message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(OutputPath(QStringLiteral("a.bin.bz2"))));
}

TEST(PublishGlobTest, MatchesWholePathsAcrossSeparatorsAndCase) {
    struct Row {
        const char* pattern;
        const char* path;
        bool matches;
    };
    static const Row rows[] = {
        {"*.dll", "a.dll", true},
        {"*.dll", "bin\\a.dll", false},
        {"bin/*.dll", "bin\\A.DLL", true},
        {"bin\\*.dll", "bin\\a.dll", true},
        {"**/*.dll", "a.dll", true},
        {"**/*.dll", "x\\y\\a.dll", true},
        {"Data/**", "Data\\Maps\\m.bin", true},
        {"Data/**", "Database.bin", false},
        {"a?c", "abc", true},
        {"a?c", "a\\c", false},
        {"[abc].txt", "b.txt", true},
        {"[!abc].txt", "b.txt", false},
        {"[a-c]x", "Cx", true},
        {"[oops", "[oops", true},
        {"", "", true},
        {"*", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.path);
        EXPECT_EQ(publish::MatchesGlob(QString::fromUtf8(row.pattern), QString::fromUtf8(row.path)),
                  row.matches);
    }
}

TEST(PublishProgramTest, FindsItsScriptAndReportsRefusals) {
    QTemporaryDir work;
    ASSERT_TRUE(QDir().mkpath(work.path() + "/src/Data"));
    QFile file(work.path() + "/src/Data/a.bin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a");
    // Closing flushes the byte to disk before another process reads the file.
    file.close();
    // The macro has to expand to a string literal, as it is joined to the rest of the path at
    // compile time.
    const QString program = QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-publish");
    // Runs the program to its end, waiting at most 60 seconds, and returns its exit code. Standard
    // error is handed over only when the caller asks for it.
    auto run = [&](const QStringList& arguments, QByteArray* error = nullptr) {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        if (error != nullptr) {
            *error = process.readAllStandardError();
        }
        return process.exitCode();
    };
    EXPECT_EQ(run({"--critical", "Data/*", work.path() + "/src", work.path() + "/out"}), 0);
    EXPECT_EQ(ReadAll(work.path() + "/out/download.php"),
              ReadAll(publish_testing::ScriptInSourceTree()));
    EXPECT_TRUE(ReadAll(work.path() + "/out/files.xml").contains("<critical path=\"Data\\a.bin\""));
    // Exit code 2 stands for a wrong command line, here a missing output folder and then an
    // unknown option. Code 1 below stands for a publish that was refused.
    EXPECT_EQ(run({work.path() + "/src"}), 2);
    EXPECT_EQ(run({"--bogus", work.path() + "/src", work.path() + "/out"}), 2);
    QByteArray error;
    EXPECT_EQ(run({"--self", "nope.exe", work.path() + "/src", work.path() + "/out"}, &error), 1);
    EXPECT_TRUE(error.contains("nope.exe")) << error.toStdString();
}

}  // namespace
