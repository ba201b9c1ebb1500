// Whole runs of the real brelmar-update against what a mistaken or hostile mirror, a killed run
// or a running game leaves behind. Each row ends with its exit status and boxes, the client
// folder identical to the source (or to its state before the run), no temporary file, and
// data.dat holding what the run applied: the list's newest stamp, and with a key the rollback
// floor that only verified lists raise. Then a loop of kill -9 at random moments of a mixed
// fetch, after which one normal run leaves the folder identical to the source.

#include "publish/publish.h"
#include "publish/signing.h"
#include "support/data_record_printer.h"
#include "support/fetch_fixture.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include "engine/list/data_file.h"
#include "engine/list/file_list.h"

#include <pugixml.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string_view>

namespace fault_testing {
namespace {

using namespace fetch_testing;
using engine::DataRecord;
using testing_support::FolderSnapshot;
using testing_support::ReadAll;

const QString FileInUse = QStringLiteral(
    "Error: FILE IN USE!\n\nYour game is running or file is being used by a different "
    "application. Please close the game first and try again!\n");
constexpr std::int64_t FarFuture = 0x7fffffffffffffff;

// A small program that keeps running while the test looks: the system's sleep, with bytes of
// its version behind it (a program still starts with them), so that two versions differ.
QByteArray GameProgram(unsigned version) {
    static const QByteArray sleep = ReadAll(QStringLiteral("/bin/sleep"));
    return sleep + "\ngame version " + QByteArray::number(version) + '\n';
}

// The client folder of `version`: version 2 changes the game, a text and a map, and adds a file;
// "Data/old.bin" never changes, so it keeps the first version's (lower) stamp.
void WriteClient(const QString& folder, unsigned version) {
    const QByteArray v = QByteArray::number(version);
    WriteFile(folder, QStringLiteral("bin/game"), GameProgram(version));
    WriteFile(folder, QStringLiteral("Data/old.bin"), RandomBytes(5000, 1));
    WriteFile(folder, QStringLiteral("Data/a b/c.txt"), "text " + v);
    WriteFile(folder, QStringLiteral("Data/Maps/map.dat"), RandomBytes(3000, version));
    if (version > 1) {
        WriteFile(folder, QStringLiteral("Data/added.txt"), "added in " + v);
    }
}

// The list with the time stamp of its first entry replaced by `stamp` (hexadecimal).
void SetFirstStamp(QByteArray& xml, const QByteArray& stamp) {
    const qsizetype at = xml.indexOf("timestamp=\"") + 11;
    ASSERT_GT(at, 10);
    xml.replace(at, xml.indexOf('"', at) - at, stamp);
}

// The list with the attribute `name` of the entry `path` (as the list spells it; null: of every
// entry) set to `value` (null: removed).
void SetEntryAttribute(QByteArray& xml, const char* path, const char* name, const char* value) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(xml.constData(), static_cast<std::size_t>(xml.size())));
    int changed = 0;
    for (pugi::xml_node node : document.document_element().children()) {
        if (std::string_view(node.name()) == "self" ||
            (path != nullptr && std::string_view(node.attribute("path").value()) != path)) {
            continue;
        }
        ++changed;
        if (value == nullptr) {
            node.remove_attribute(name);
        } else if (pugi::xml_attribute attribute = node.attribute(name)) {
            attribute = value;
        } else {
            node.append_attribute(name) = value;
        }
    }
    ASSERT_GT(changed, 0) << (path != nullptr ? path : "every entry");
    std::ostringstream text;
    document.save(text, "  ");
    xml = QByteArray::fromStdString(text.str());
}

// Every file of `from` written into `to`.
void CopyFolder(const QString& from, const QString& to) {
    const FolderSnapshot files = Snapshot(from);
    for (auto it = files.files.begin(); it != files.files.end(); ++it) {
        WriteFile(to, it.key(), it.value());
    }
}

// The rows below arrange their runs through these members.
class WholeRun : public fetch_testing::FetchTest {
public:
    using FetchTest::launcher_;
    using FetchTest::root_;
    using FetchTest::server_;
    using FetchTest::source_;

    void SetUp() override {
        FetchTest::SetUp();
        ASSERT_TRUE(keys_.isValid());
        keyPath_ = keys_.filePath(QStringLiteral("publisher.pem"));
        key_ = std::make_unique<publish::SigningKey>(publish::SigningKey::Generate(keyPath_));
        server = std::make_unique<FaultServer>(testing_support::PublishedFolderHandler(
            served_, [this](const FaultRequest& request, FaultReply& reply) {
                if (rewrite) {
                    rewrite(request, reply);
                }
            }));
    }
    void TearDown() override {
        if (game.state() != QProcess::NotRunning) {
            game.kill();
            game.waitForFinished();
        }
    }

    // Writes the client of `version` into the source and publishes it as PublishSource does.
    void PublishVersion(unsigned version, bool signedList = false) {
        WriteClient(source_, version);
        PublishSource(signedList);
    }
    // Publishes the source as it stands into the server folder (signed, and with the launcher
    // entry `self`, when asked) and serves it.
    void PublishSource(bool signedList = false, const QString& self = {}) {
        publish::Options options;
        options.sourceDir = source_;
        options.outputDir = server_;
        options.selfPath = self;
        options.scriptPath = QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
        options.signKeyPath = signedList ? keyPath_ : QString();
        ASSERT_NO_THROW(publish::Publish(options));
        Serve(server_);
    }
    // The published folder the server answers from (the publisher's, or an old copy of it).
    void Serve(const QString& folder) {
        QDir(served_).removeRecursively();
        CopyFolder(folder, served_);
    }
    // The newest time stamp of the list being served.
    std::int64_t ListNewest() const {
        return publish_testing::NewestEntryStamp(ReadAll(served_ + QStringLiteral("/files.xml")));
    }
    DataRecord Record() const {
        return engine::ReadDataRecord(launcher_ + QStringLiteral("/bin/game"));
    }
    void StoreRecord(const DataRecord& record) {
        ASSERT_EQ(engine::WriteDataRecord(launcher_ + QStringLiteral("/bin/game"), record), 0);
    }
    RunResult Run(const QStringList& extra = {}) {
        return Update(server->baseAddress(),
                      QStringList{QStringLiteral("--retry-delays"), QStringLiteral("10")} + extra);
    }
    RunResult SignedRun(const QStringList& extra = {}) {
        return Run(QStringList{QStringLiteral("--list-key"), key_->PublicKeyText()} + extra);
    }
    // A run that must bring the folder up to date.
    void RunToSource(const QStringList& extra = {}) {
        const RunResult r = Run(extra);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_EQ(LauncherFiles().files, Snapshot(source_).files);
    }

    QTemporaryDir keys_;
    QString keyPath_;
    std::unique_ptr<publish::SigningKey> key_;
    QString served_ = root_.filePath(QStringLiteral("served"));
    std::function<void(const FaultRequest&, FaultReply&)> rewrite;  // may change any reply
    std::unique_ptr<FaultServer> server;
    QProcess game;
};

enum class Folder {
    Source,  // every file as the source has it
    Before,  // every file (and data.dat) as it was before the run
};

struct Row {
    const char* name;
    // Brings the folder, the server and data.dat to where the row's run begins; answers the
    // arguments of that run.
    std::function<QStringList(WholeRun&)> arrange;
    int exitCode;
    QString boxes;  // stderr: every box as "caption: text" lines
    Folder folder;
    // data.dat after the run, given the newest stamp of the list served; nothing: as before.
    std::function<std::optional<DataRecord>(std::int64_t)> record;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

std::optional<DataRecord> Unsigned(std::int64_t newest) {
    return DataRecord{newest, std::nullopt};
}
std::optional<DataRecord> Verified(std::int64_t newest) {
    return DataRecord{newest, newest};
}
std::optional<DataRecord> Unchanged(std::int64_t) {
    return std::nullopt;
}

const QStringList Key = {QStringLiteral("--list-key")};  // its value is added by the run

// A folder at the first version, the second published, and its list served with a size of the
// changed map that is none: the list is refused like any malformed entry, naming it, before
// anything is checked or written. Read as 0, such a size once settled the entry unfetched and
// stored the list's newest stamp over the old file.
Row RefusedSizeRow(const char* name, const char* attribute, const char* value, const char* text) {
    return {name,
            [attribute, value](WholeRun& t) {
                t.PublishVersion(1);
                t.RunToSource();
                t.PublishVersion(2);
                t.rewrite = [attribute, value](const FaultRequest& request, FaultReply& reply) {
                    if (IsList(request)) {
                        SetEntryAttribute(reply.body, "Data\\Maps\\map.dat", attribute, value);
                    }
                };
                return QStringList();
            },
            2,
            QStringLiteral("Error: The entry \"Data\\Maps\\map.dat\" has ") + QLatin1String(text) +
                QLatin1Char('\n'),
            Folder::Before,
            Unchanged};
}

const Row Rows[] = {
    RefusedSizeRow("SizeZeroIsRefused", "size", "0",
                   "the size \"0\", which is not a positive whole number."),
    RefusedSizeRow("SizeMissingIsRefused", "size", nullptr, "no size."),
    RefusedSizeRow("NegativeSizeIsRefused", "size", "-3000",
                   "the size \"-3000\", which is not a positive whole number."),
    RefusedSizeRow("SizeThatIsNoNumberIsRefused", "size", "12kB",
                   "the size \"12kB\", which is not a positive whole number."),
    RefusedSizeRow("NegativeUnpackedSizeIsRefused", "unpacked-size", "-1",
                   "the unpacked-size \"-1\", which is not a whole number."),
    RefusedSizeRow("UnpackedSizeThatIsNoNumberIsRefused", "unpacked-size", "3000.5",
                   "the unpacked-size \"3000.5\", which is not a whole number."),
    // Every size 0, into an empty folder: nothing is written, data.dat neither, and the run
    // fails instead of saying "up to date".
    {"EverySizeZeroIntoAnEmptyFolder",
     [](WholeRun& t) {
         t.PublishVersion(1);
         t.rewrite = [](const FaultRequest& request, FaultReply& reply) {
             if (IsList(request)) {
                 SetEntryAttribute(reply.body, nullptr, "size", "0");
             }
         };
         return QStringList();
     },
     2,
     QStringLiteral("Error: The entry \"bin\\game\" has the size \"0\", which is not a positive "
                    "whole number.\n"),
     Folder::Before, Unchanged},
    // A mirror served one list with a far-future stamp: it is stored, but the next list's stamps
    // are below it, so that run checks every file and stores the new list's newest.
    {"FarFutureStampServedOnceFreezesNothing",
     [](WholeRun& t) {
         t.PublishVersion(1);
         t.rewrite = [](const FaultRequest& request, FaultReply& reply) {
             if (IsList(request)) {
                 SetFirstStamp(reply.body, "7fffffffffffffff");
             }
         };
         t.RunToSource();
         EXPECT_EQ(t.Record().stamp, FarFuture);
         t.rewrite = {};
         t.PublishVersion(2);
         return QStringList();
     },
     0,
     {},
     Folder::Source,
     Unsigned},
    // After a run that fetched only an old file, the floor is the list's newest, so the first
    // version's signed list, served again, cannot roll the game back; a full check neither.
    {"ReplayedOldSignedListAfterAPartialFetch",
     [](WholeRun& t) {
         t.PublishVersion(1, true);
         const QString old = t.root_.filePath(QStringLiteral("old-server"));
         CopyFolder(t.server_, old);
         t.PublishVersion(2, true);
         CopyFolder(t.source_, t.launcher_);
         EXPECT_TRUE(QFile::remove(t.launcher_ + QStringLiteral("/Data/old.bin")));
         const RunResult partial = t.SignedRun();
         EXPECT_EQ(partial.exitCode, 0) << partial.err.toStdString();
         EXPECT_EQ(t.Record(), Verified(t.ListNewest()));
         t.Serve(old);
         return Key + QStringList{QStringLiteral("--full-check")};
     },
     2,
     QStringLiteral("Error in XML file!: The update list is older than the one applied before "
                    "(its newest time stamp {old}, applied {new}): an old list served again. "
                    "The list was refused.\n"),
     Folder::Before, Unchanged},
    // An unsigned run stored a stamp above every real list: a signing launcher still takes the
    // signed list (the floor is apart), checks every file and stores both.
    {"UnsignedFarFutureStampLocksNoSigningLauncherOut",
     [](WholeRun& t) {
         t.PublishVersion(1, true);
         t.RunToSource();
         t.StoreRecord({FarFuture, std::nullopt});
         t.PublishVersion(2, true);
         return Key;
     },
     0,
     {},
     Folder::Source,
     Verified},
    // Killed runs left temporary files in the listed folders; the next run removes them.
    {"StaleTemporaryFilesAreRemoved",
     [](WholeRun& t) {
         t.PublishVersion(1);
         t.RunToSource();
         for (const char* folder : {"", "bin/", "Data/", "Data/Maps/"}) {
             WriteFile(t.launcher_, QString::fromLatin1(folder) + ".brelmar-tmp-AbC123",
                       RandomBytes(4000, 3));
         }
         t.PublishVersion(2);
         return QStringList();
     },
     0,
     {},
     Folder::Source,
     Unsigned},
    // The launcher listed in a folder of its own, into an empty folder: its folder is made first.
    {"SelfEntryInAFolderIntoAnEmptyFolder",
     [](WholeRun& t) {
         WriteClient(t.source_, 1);
         WriteFile(t.source_, QStringLiteral("bin/launcher"), "the launcher");
         t.PublishSource(false, QStringLiteral("bin/launcher"));
         return QStringList();
     },
     0,
     {},
     Folder::Source,
     Unsigned},
    // data.dat cannot be written (a folder has its name): the run fails, it does not say "up to
    // date"; the files fetched are whole and checked.
    {"DataDatThatCannotBeWrittenFailsTheRun",
     [](WholeRun& t) {
         t.PublishVersion(1);
         t.RunToSource();
         EXPECT_TRUE(QFile::remove(t.launcher_ + QStringLiteral("/bin/data.dat")));
         EXPECT_TRUE(QDir().mkpath(t.launcher_ + QStringLiteral("/bin/data.dat")));
         t.PublishVersion(2);
         return QStringList();
     },
     2, QStringLiteral("Error: Cannot create bin\\data.dat: Is a directory\n"), Folder::Source,
     Unchanged},
    // The game runs: nothing is replaced under it.
    {"RunningGameStopsTheRunBeforeAnythingIsFetched",
     [](WholeRun& t) {
         t.PublishVersion(1);
         t.RunToSource();
         const QString program = t.launcher_ + QStringLiteral("/bin/game");
         EXPECT_TRUE(QFile::setPermissions(
             program, QFile::permissions(program) | QFile::ExeOwner | QFile::ExeGroup));
         t.game.start(program, {QStringLiteral("60")});
         EXPECT_TRUE(t.game.waitForStarted());
         t.PublishVersion(2);
         return QStringList();
     },
     2, FileInUse, Folder::Before, Unchanged},
    // A file of the list that another process has open for writing (a log the game appends to).
    {"ListedFileOpenForWritingStopsTheRun",
     [](WholeRun& t) {
         t.PublishVersion(1);
         t.RunToSource();
         QProcess& writer = t.game;
         writer.setWorkingDirectory(t.launcher_ + QStringLiteral("/Data/a b"));
         writer.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("exec sleep 60 >>c.txt")});
         EXPECT_TRUE(writer.waitForStarted());
         t.PublishVersion(2);
         return QStringList();
     },
     2, FileInUse, Folder::Before, Unchanged},
};

class WholeRunTable : public WholeRun, public ::testing::WithParamInterface<Row> {};

TEST_P(WholeRunTable, EndsSoundly) {
    const Row& row = GetParam();
    QStringList arguments = row.arrange(*this);
    ASSERT_FALSE(HasFatalFailure());
    if (arguments.value(0) == Key.first()) {
        arguments.insert(1, key_->PublicKeyText());
    }
    // The shell of the open-for-writing row needs a moment to open its file.
    QThread::msleep(game.state() == QProcess::Running ? 200 : 0);
    const FolderSnapshot before = Snapshot(launcher_);
    const DataRecord recordBefore = Record();
    const std::int64_t newest = ListNewest();

    const RunResult r = Run(arguments);

    EXPECT_EQ(r.exitCode, row.exitCode) << r.out.toStdString();
    const QString applied = QString::number(recordBefore.floor.value_or(0), 16);
    EXPECT_EQ(r.err, QString(row.boxes)
                         .replace(QStringLiteral("{old}"), QString::number(newest, 16))
                         .replace(QStringLiteral("{new}"), applied));
    EXPECT_EQ(r.exitCode == 0, r.out.endsWith(UpToDate)) << r.out.toStdString();
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
    const FolderSnapshot after = Snapshot(launcher_);
    if (row.folder == Folder::Before) {
        EXPECT_EQ(after, before) << Describe(before, after).toStdString();
    } else {
        const FolderSnapshot source = Snapshot(source_);
        EXPECT_EQ(LauncherFiles().files, source.files)
            << Describe(source, LauncherFiles()).toStdString();
    }
    EXPECT_EQ(Record(), row.record(newest).value_or(recordBefore));
}

INSTANTIATE_TEST_SUITE_P(Runs, WholeRunTable, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& instance) {
                             return std::string(instance.param.name);
                         });

// An operator publishes the same client into a fresh folder (every stamp renewed) with two files
// changed, one to the same size: a folder that was up to date fetches only those two. The rest,
// the large file among them, has the listed size and digest and is read, not fetched.
TEST_F(WholeRun, RepublishIntoAFreshFolderFetchesOnlyWhatChanged) {
    WriteFile(source_, QStringLiteral("bin/game"), "game");
    WriteFile(source_, QStringLiteral("Data/large.bin"), RandomBytes(1'500'000, 21));
    WriteFile(source_, QStringLiteral("Data/same-size.txt"), "version 1");
    WriteFile(source_, QStringLiteral("Data/grown.bin"), RandomBytes(4000, 22));
    WriteFile(source_, QStringLiteral("Data/empty.dat"), "");  // its stream still has bytes
    for (int i = 0; i < 10; ++i) {
        WriteFile(source_, QStringLiteral("Data/Kept/k%1.bin").arg(i), RandomBytes(3000, 30 + i));
    }
    PublishSource();
    RunToSource();
    const std::int64_t firstStamp = Record().stamp;

    WriteFile(source_, QStringLiteral("Data/same-size.txt"), "version 2");
    WriteFile(source_, QStringLiteral("Data/grown.bin"), RandomBytes(5000, 23));
    // A fresh folder's stamps are the clock's: wait until they are above the first ones.
    while (QDateTime::currentSecsSinceEpoch() <= firstStamp) {
        QThread::msleep(50);
    }
    const QString fresh = root_.filePath(QStringLiteral("fresh-server"));
    publish::Options options;
    options.sourceDir = source_;
    options.outputDir = fresh;
    options.scriptPath = QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
    ASSERT_NO_THROW(publish::Publish(options));
    Serve(fresh);
    const std::size_t before = server->requests().size();

    const RunResult r = Run();

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    QStringList fetched;
    const std::vector<FaultRequest> requests = server->requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        if (!IsList(requests[i])) {
            fetched += RequestedNames(requests[i]);
        }
    }
    for (QString& name : fetched) {
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    fetched.sort();
    EXPECT_EQ(fetched, (QStringList{"Data/grown.bin.bz2", "Data/same-size.txt.bz2"}));
    EXPECT_EQ(LauncherFiles().files, Snapshot(source_).files);
    EXPECT_EQ(Record().stamp, ListNewest());
    EXPECT_GT(ListNewest(), firstStamp);
}

// Links the user made inside the folder (the server cannot make any) are followed: the new
// content goes where a file link leads and into a linked folder, and the links stay.
TEST_F(WholeRun, LinksTheUserMadeAreFollowed) {
    PublishVersion(1);
    RunToSource();
    const QString elsewhere = root_.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString text = launcher_ + QStringLiteral("/Data/a b/c.txt");
    const QString maps = launcher_ + QStringLiteral("/Data/Maps");
    ASSERT_TRUE(QFile::rename(text, elsewhere + QStringLiteral("/c.txt")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/c.txt"), text));
    ASSERT_TRUE(QDir().rename(maps, elsewhere + QStringLiteral("/Maps")));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/Maps"), maps));
    PublishVersion(2);

    const RunResult r = Run();

    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    const FolderSnapshot source = Snapshot(source_);
    EXPECT_TRUE(QFileInfo(text).isSymLink());
    EXPECT_TRUE(QFileInfo(maps).isSymLink());
    EXPECT_EQ(ReadAll(elsewhere + QStringLiteral("/c.txt")), source.files.value("Data/a b/c.txt"));
    EXPECT_EQ(ReadAll(elsewhere + QStringLiteral("/Maps/map.dat")),
              source.files.value("Data/Maps/map.dat"));
    EXPECT_EQ(TempFilesIn(launcher_) + TempFilesIn(elsewhere), QStringList());
}

// kill -9 at random moments of a fetch of one large file (fetched by itself, resumed) and many
// small ones (in bulk requests), served slowly enough that the kills land all over it.
TEST_F(WholeRun, KilledRunsLeaveNothingThatANormalRunDoesNotMend) {
    constexpr int Kills = 12;
    WriteFile(source_, QStringLiteral("bin/game"), "game");
    WriteFile(source_, QStringLiteral("Data/large.bin"), RandomBytes(1500000, 11));
    for (int i = 0; i < 40; ++i) {
        WriteFile(source_, QStringLiteral("Data/Small/s%1.bin").arg(i),
                  RandomBytes(20000, 100 + i));
    }
    PublishSource();
    rewrite = [](const FaultRequest& request, FaultReply& reply) {
        if (IsList(request)) {
            DeclareSize(reply.body, QStringLiteral("Data\\large.bin"), 9437185);
        } else {
            reply.chunk = 16384;
            reply.pause = std::chrono::milliseconds(4);
        }
    };

    QRandomGenerator random(20261220);
    for (int kill = 0; kill < Kills; ++kill) {
        QProcess run;
        run.start(
            QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"),
            {QStringLiteral("--base-address"), server->baseAddress(), QStringLiteral("--game-path"),
             QStringLiteral("bin\\game"), QStringLiteral("--dir"), launcher_});
        ASSERT_TRUE(run.waitForStarted());
        QThread::msleep(random.bounded(20, 900));
        run.kill();  // SIGKILL
        ASSERT_TRUE(run.waitForFinished());
    }
    const QStringList left = TempFilesIn(launcher_);
    SCOPED_TRACE(
        QStringLiteral("%1 temporary files after the kills").arg(left.size()).toStdString());

    rewrite = {};
    const RunResult r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
    EXPECT_EQ(LauncherFiles().files, Snapshot(source_).files);
}

}  // namespace
}  // namespace fault_testing
