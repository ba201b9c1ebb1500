// The fetch step end to end: brelmar-update brings a folder to the published state against
// PHP's server running download.php and against the fault server, and a failed fetch leaves
// every old file, no temporary file, data.dat as it was and a non-zero exit status.

#include "support/fetch_fixture.h"
#include "support/php_server.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <mutex>

namespace fetch_testing {
namespace {

const QString CaseHint = QStringLiteral("Path is case-sensitive - try to correct it.");

int Downloads(const QString& out) {
    return static_cast<int>(out.count(QStringLiteral("Downloading ")) -
                            out.count(QStringLiteral("Downloading updates list")));
}

// A small client: nested folders, names with spaces and non-ASCII letters.
void WriteSmallClient(const QString& folder, unsigned version) {
    WriteFile(folder, QStringLiteral("bin/game"), "game " + QByteArray::number(version));
    WriteFile(folder, QStringLiteral("Data/Maps/Ünïcode dir/map one.dat"),
              RandomBytes(3000, version));
    WriteFile(folder, QStringLiteral("Data/a b/c.txt"), "text " + QByteArray::number(version));
    for (int i = 1; i <= 4; ++i) {
        WriteFile(folder, QStringLiteral("Data/m%1.bin").arg(i),
                  RandomBytes(2000 * i, version * 10 + i));
    }
}

TEST_F(FetchTest, FreshFolderBecomesTheSourceAgainstThePhpServer) {
    WriteFile(source_, QStringLiteral("bin/game"), "game");
    // Above the threshold once compressed: fetched by a request of its own.
    WriteFile(source_, QStringLiteral("Data/big.pak"), RandomBytes(9600000, 1));
    WriteFile(source_, QStringLiteral("Data/Maps/Ünïcode dir/map one.dat"), RandomBytes(300000, 2));
    WriteFile(source_, QStringLiteral("Data/a b/c.txt"), "text");
    // 4 x 5 MB of small entries cross the bulk limit: more than one batch.
    for (int i = 1; i <= 4; ++i) {
        WriteFile(source_, QStringLiteral("Data/part%1.bin").arg(i), RandomBytes(5000000, 10 + i));
    }
    Publish();
    testing_support::PhpServer php(server_);

    RunResult r = Update(php.baseAddress());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // A status line shows at the end of each received block, so files whose streams end inside
    // one block share a line: the count depends on how the reply was cut, the folder does not.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Downloading Data\\big.pak"))) << r.out.toStdString();
    EXPECT_LE(Downloads(r.out), 8);
    EXPECT_EQ(LauncherFiles(), Snapshot(source_))
        << Describe(Snapshot(source_), LauncherFiles()).toStdString();
    EXPECT_EQ(DataFile().size(), 8);
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());

    SCOPED_TRACE("second run");
    r = Update(php.baseAddress());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Downloads(r.out), 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(UpToDate));

    SCOPED_TRACE("a changed file");
    WriteFile(source_, QStringLiteral("Data/a b/c.txt"), "changed text");
    const QByteArray stampBefore = DataFile();
    Publish();
    r = Update(php.baseAddress());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(Downloads(r.out), 1) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Downloading Data\\a b\\c.txt")))
        << r.out.toStdString();
    EXPECT_EQ(LauncherFiles(), Snapshot(source_))
        << Describe(Snapshot(source_), LauncherFiles()).toStdString();
    EXPECT_NE(DataFile(), stampBefore);
}

// Declared sizes at the threshold decide single and bulk fetches and the batches; the reply
// comes in pieces of one byte, so blocks end at every stream boundary and inside streams.
TEST_F(FetchTest, ThresholdAndBatchesAgainstTheFaultServer) {
    WriteSmallClient(source_, 1);
    Publish();
    for (const qint64 chunk : {qint64(1) << 20, qint64(1)}) {
        SCOPED_TRACE(chunk);
        ASSERT_TRUE(QDir(launcher_).removeRecursively() && QDir().mkpath(launcher_));
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                reply.chunk = chunk;
                if (IsList(request)) {
                    DeclareSize(reply.body, QStringLiteral("Data\\m1.bin"), 9437185);
                    for (const char* exact : {"Data\\m2.bin", "Data\\m3.bin", "Data\\m4.bin"}) {
                        DeclareSize(reply.body, QString::fromLatin1(exact), 9437184);
                    }
                }
            }));
        const RunResult r = Update(server.baseAddress());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(LauncherFiles(), Snapshot(source_))
            << Describe(Snapshot(source_), LauncherFiles()).toStdString();

        QStringList gets, posted;
        for (const FaultRequest& get : FileGets(server)) {
            gets << RequestedNames(get);
        }
        for (const FaultRequest& post : BulkPosts(server)) {
            posted << RequestedNames(post);
        }
        EXPECT_EQ(gets, QStringList{QStringLiteral("Data/m1.bin.bz2")});
        // Three entries of 9,437,184 bytes cross the 18 MiB limit: two batches.
        EXPECT_EQ(BulkPosts(server).size(), 2u);
        posted.sort();
        EXPECT_EQ(
            posted,
            (QStringList{QStringLiteral("Data\\Maps\\Ünïcode dir\\map one.dat.bz2"),
                         QStringLiteral("Data\\a b\\c.txt.bz2"), QStringLiteral("Data\\m2.bin.bz2"),
                         QStringLiteral("Data\\m3.bin.bz2"), QStringLiteral("Data\\m4.bin.bz2"),
                         QStringLiteral("bin\\game.bz2")}));
    }
}

TEST_F(FetchTest, CurrentFilesBetweenFetchedOnesAreNotAskedFor) {
    WriteSmallClient(source_, 1);
    Publish();
    WriteSmallClient(launcher_, 1);
    WriteFile(launcher_, QStringLiteral("Data/m2.bin"), "old");
    QFile::remove(launcher_ + QStringLiteral("/Data/a b/c.txt"));
    FaultServer server(PublishedFolderHandler(server_));
    const RunResult r = Update(server.baseAddress(), {QStringLiteral("--full-check")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(LauncherFiles(), Snapshot(source_))
        << Describe(Snapshot(source_), LauncherFiles()).toStdString();
    ASSERT_EQ(BulkPosts(server).size(), 1u);
    QStringList names = RequestedNames(BulkPosts(server)[0]);
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Data\\a b\\c.txt.bz2"),
                                  QStringLiteral("Data\\m2.bin.bz2")}));
}

// The release is switched on the server after the run read its list: the files it fetches are
// the new release's, which do not match the old list. The run reads the list again, goes on
// with the new one (the files that matched stay in place), ends up to date and shows no box.
// When the list read again is the same, the mismatch stands with its boxes, as before. Each
// row with one connection and with several.
TEST_F(FetchTest, AReleaseSwitchedUnderTheRunIsFollowed) {
    WriteSmallClient(source_, 1);
    Publish();
    QFile oldList(server_ + QStringLiteral("/files.xml"));
    ASSERT_TRUE(oldList.open(QIODevice::ReadOnly));
    const QByteArray before = oldList.readAll();
    oldList.close();
    // The new release changes two files; the others match both lists.
    WriteFile(source_, QStringLiteral("Data/m2.bin"), RandomBytes(4000, 99));
    WriteFile(source_, QStringLiteral("Data/a b/c.txt"), "text of the new release");
    Publish();
    for (const bool switched : {true, false}) {
        for (const char* connections : {"1", "4"}) {
            SCOPED_TRACE(std::string(switched ? "switched" : "same list") + ", connections " +
                         connections);
            ASSERT_TRUE(QDir(launcher_).removeRecursively() && QDir().mkpath(launcher_));
            std::atomic<int> lists{0};
            FaultServer server(PublishedFolderHandler(
                server_, [&](const FaultRequest& request, FaultReply& reply) {
                    // The first list is the old release's; with `switched` the later ones are
                    // the new release's.
                    if (IsList(request) && (lists++ == 0 || !switched)) {
                        reply.body = before;
                    }
                }));
            const RunResult r = Update(server.baseAddress(), {QStringLiteral("--connections"),
                                                              QString::fromLatin1(connections)});
            EXPECT_EQ(lists.load(), 2);
            EXPECT_EQ(TempFilesIn(launcher_), QStringList());
            if (switched) {
                EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
                EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
                EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
                EXPECT_EQ(LauncherFiles(), Snapshot(source_))
                    << Describe(Snapshot(source_), LauncherFiles()).toStdString();
                EXPECT_EQ(DataFile().size(), 8);
            } else {
                EXPECT_EQ(r.exitCode, 2) << r.out.toStdString();
                // The first file of the new release that meets the old list stops the fetch.
                EXPECT_TRUE(r.err.contains(QStringLiteral("Size mismatch!")) ||
                            r.err.contains(QStringLiteral("Hashes mismatch!")))
                    << r.err.toStdString();
                EXPECT_FALSE(QFile::exists(launcher_ + QStringLiteral("/data.dat")));
            }
        }
    }
}

// The first bulk reply stops short without a transport error; the step asks again from the
// entry that waits and completes.
TEST_F(FetchTest, ShortBulkReplyIsAskedAgainFromTheWaitingEntry) {
    enum class Stop { AfterTwoFiles, TextAfterTwoFiles, InsideThirdFile };
    const struct {
        const char* name;
        Stop stop;
    } rows[] = {{"clean end after two files", Stop::AfterTwoFiles},
                {"text after two files", Stop::TextAfterTwoFiles},
                {"clean end inside the third file", Stop::InsideThirdFile}};
    WriteSmallClient(source_, 1);
    Publish();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(launcher_).removeRecursively() && QDir().mkpath(launcher_));
        std::atomic<int> posts{0};
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (request.method != "POST" || posts++ != 0) {
                    return;
                }
                const QStringList names = RequestedNames(request);
                qint64 two = 0;
                for (int i = 0; i < 2; ++i) {
                    two += QFile(server_ + '/' + QString(names[i]).replace('\\', '/')).size();
                }
                switch (row.stop) {
                    case Stop::AfterTwoFiles:
                        reply.body.truncate(two);
                        break;
                    case Stop::TextAfterTwoFiles:
                        reply.body = reply.body.left(two) + "Missing " + names[2].toUtf8();
                        break;
                    case Stop::InsideThirdFile:
                        reply.body.truncate(two + 20);
                        break;
                }
            }));
        const RunResult r = Update(server.baseAddress());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(LauncherFiles(), Snapshot(source_))
            << Describe(Snapshot(source_), LauncherFiles()).toStdString();
        const auto sent = BulkPosts(server);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(RequestedNames(sent[1]), RequestedNames(sent[0]).mid(2));
        EXPECT_EQ(TempFilesIn(launcher_), QStringList());
    }
}

// A launcher folder at version 1 with its data.dat, and version 2 published.
class FailedFetchTest : public FetchTest {
protected:
    void SetUp() override {
        FetchTest::SetUp();
        WriteSmallClient(source_, 1);
        Publish();
        {
            FaultServer server(PublishedFolderHandler(server_));
            ASSERT_EQ(Update(server.baseAddress()).exitCode, 0);
        }
        oldFiles = Snapshot(launcher_);
        ASSERT_EQ(DataFile().size(), 8);
        WriteSmallClient(source_, 2);
        Publish();
        newFiles = Snapshot(source_);
    }
    // Every file holds its old content or the whole new one, `untouched` the old one; no
    // temporary file is left and data.dat is as it was.
    void ExpectOldOrNew(const QString& untouched) {
        const auto now = Snapshot(launcher_);
        EXPECT_EQ(now.files.keys(), oldFiles.files.keys());
        EXPECT_EQ(testing_support::OldOrNew(oldFiles, now, newFiles, {untouched}), QString());
        EXPECT_EQ(TempFilesIn(launcher_), QStringList());
    }
    testing_support::FolderSnapshot oldFiles, newFiles;
};

// Short retry delays for the runs of the tests.
const QStringList QuickRetries{QStringLiteral("--retry-delays"), QStringLiteral("20,20,20")};

// A dropped or stalled connection fails only when every attempt fails: the first one inside the
// first stream, the later ones (a resumed GET, or the batch asked again) before their first
// byte. A reply that ends cleanly inside its stream, or a wrong digest, fails at once.
TEST_F(FailedFetchTest, BrokenTransfersLeaveOldFilesAndFail) {
    enum class Target { Single, Bulk };
    const struct {
        const char* name;
        Target target;
        FaultReply::Cut cut;
        qint64 declared;  // -1: the real length
        bool wrongDigest;
        int attempts;  // transfers of the target's kind
    } rows[] = {
        {"single: connection reset", Target::Single, FaultReply::Cut::Reset, -1, false, 4},
        {"single: clean end inside the stream", Target::Single, FaultReply::Cut::Close, 100, false,
         1},
        {"single: stall", Target::Single, FaultReply::Cut::Stall, -1, false, 4},
        {"single: wrong digest", Target::Single, FaultReply::Cut::None, -1, true, 1},
        {"bulk: connection reset", Target::Bulk, FaultReply::Cut::Reset, -1, false, 4},
        {"bulk: stall", Target::Bulk, FaultReply::Cut::Stall, -1, false, 4},
        {"bulk: wrong digest", Target::Bulk, FaultReply::Cut::None, -1, true, 1},
    };
    const QString single = QStringLiteral("Data/m4.bin");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Back to version 1 as the set-up left it.
        for (auto it = oldFiles.files.begin(); it != oldFiles.files.end(); ++it) {
            WriteFile(launcher_, it.key(), it.value());
        }
        const QByteArray stamp = DataFile();
        std::mutex mutex;
        QString faulted;
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (IsList(request)) {
                    DeclareSize(reply.body, QStringLiteral("Data\\m4.bin"), 9437185);
                    if (row.wrongDigest) {
                        const QString path =
                            row.target == Target::Single ? single : QStringLiteral("Data/m2.bin");
                        const QByteArray hash =
                            QCryptographicHash::hash(newFiles.files[path], QCryptographicHash::Md5)
                                .toHex();
                        reply.body.replace(hash, QByteArray(32, 'e'));
                        std::lock_guard lock(mutex);
                        faulted = path;
                    }
                    return;
                }
                const bool isSingle = request.method == "GET";
                if (row.wrongDigest || isSingle != (row.target == Target::Single)) {
                    return;
                }
                std::lock_guard lock(mutex);
                const QString first = RequestedNames(request).value(0).replace('\\', '/');
                reply.cut = row.cut;
                reply.declaredLength = row.declared;
                if (!faulted.isEmpty()) {
                    reply.cutAt = 0;  // the attempts after the first bring nothing
                    return;
                }
                faulted = first.chopped(4);
                // Inside the first stream of the reply.
                reply.cutAt = QFile(server_ + '/' + first).size() / 2;
            }));
        const RunResult r = Update(
            server.baseAddress(),
            QStringList{QStringLiteral("--stall-seconds"), QStringLiteral("1")} + QuickRetries);
        EXPECT_EQ(r.exitCode, 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("Could not update files")))
            << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(row.wrongDigest ? QStringLiteral("Hashes mismatch!")
                                                   : QStringLiteral("Unable to download...")))
            << r.err.toStdString();
        EXPECT_EQ(r.out.count(QStringLiteral("Retrying in 20 ms")), row.attempts - 1)
            << r.out.toStdString();
        ASSERT_FALSE(faulted.isEmpty());
        const int gets = static_cast<int>(FileGets(server).size());
        const int posts = static_cast<int>(BulkPosts(server).size());
        EXPECT_EQ(row.target == Target::Single ? gets : posts, row.attempts);
        if (row.target == Target::Bulk) {
            EXPECT_EQ(gets, 1);
        }
        ExpectOldOrNew(faulted);
        EXPECT_EQ(DataFile(), stamp);
    }
}

TEST_F(FailedFetchTest, MissingTwiceFailsWithTheServersText) {
    ASSERT_TRUE(QFile::remove(server_ + QStringLiteral("/Data/a b/c.txt.bz2")));
    const QByteArray stamp = DataFile();
    FaultServer server(PublishedFolderHandler(server_));
    const RunResult r = Update(server.baseAddress());
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("Unable to download...: Data\\a b\\c.txt\n") + CaseHint))
        << r.err.toStdString();
    const auto sent = BulkPosts(server);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(RequestedNames(sent[1]).value(0), QStringLiteral("Data\\a b\\c.txt.bz2"));
    ExpectOldOrNew(QStringLiteral("Data/a b/c.txt"));
    EXPECT_EQ(DataFile(), stamp);
}

// Without --base-address and --game-path the program takes both from its settings block.
TEST_F(FetchTest, SettingsBlockSuppliesAddressAndGamePath) {
    WriteSmallClient(source_, 1);
    Publish();
    FaultServer server(PublishedFolderHandler(server_));
    const QString program = root_.filePath(QStringLiteral("brelmar-update"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"), program));
    QProcess packsmith;
    packsmith.start(
        QStringLiteral(BRELMAR_BINARY_DIR "/bin/packsmith"),
        {QStringLiteral("settings"), program, QStringLiteral("--base-address"),
         server.baseAddress(), QStringLiteral("--game-path"), QStringLiteral("game\\client.bin")});
    ASSERT_TRUE(packsmith.waitForFinished(30000));
    ASSERT_EQ(packsmith.exitCode(), 0) << packsmith.readAllStandardError().toStdString();

    QProcess update;
    update.start(program, {QStringLiteral("--dir"), launcher_});
    ASSERT_TRUE(update.waitForFinished(60000));
    EXPECT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();
    auto files = LauncherFiles();
    // data.dat lies in the game client's folder that the settings name.
    EXPECT_TRUE(files.files.remove(QStringLiteral("game/data.dat")));
    EXPECT_EQ(files.files, Snapshot(source_).files);
}

// The list's sizes only say where a bulk reply's streams should end: a run whose list gets them
// wrong (a few bytes either way, or far too long) still brings the folder up to date, whether
// the reply comes in large pieces or a few bytes at a time.
TEST_F(FetchTest, WrongDeclaredSizesInBulkRepliesStillGiveTheFolder) {
    WriteFile(source_, QStringLiteral("bin/game"), "game");
    for (int i = 0; i < 40; ++i) {
        WriteFile(source_, QStringLiteral("Data/s%1.bin").arg(i),
                  i % 2 == 0 ? RandomBytes(1000 + 50 * i, 70 + i)
                             : QByteArray("text ").repeated(200 + 30 * i));
    }
    Publish();
    struct Row {
        const char* name;
        qint64 (*declared)(int index, qint64 size);
    };
    const Row rows[] = {
        {"a few bytes either way",
         [](int index, qint64 size) { return size + (index % 2 == 0 ? 3 : -3); }},
        {"every tenth far too long",
         [](int index, qint64 size) { return index % 10 == 0 ? size * 50 : size; }},
    };
    for (const Row& row : rows) {
        for (const qint64 chunk : {qint64(1) << 20, qint64(7)}) {
            SCOPED_TRACE(std::string(row.name) + ", chunks of " + std::to_string(chunk));
            ASSERT_TRUE(QDir(launcher_).removeRecursively() && QDir().mkpath(launcher_));
            FaultServer server(PublishedFolderHandler(
                server_, [&](const FaultRequest& request, FaultReply& reply) {
                    reply.chunk = chunk;
                    if (!IsList(request)) {
                        return;
                    }
                    for (int i = 0; i < 40; ++i) {
                        const QString path = QStringLiteral("Data\\s%1.bin").arg(i);
                        const qint64 size =
                            QFileInfo(server_ + QStringLiteral("/Data/s%1.bin.bz2").arg(i)).size();
                        DeclareSize(reply.body, path, row.declared(i, size));
                    }
                }));
            const RunResult r = Update(server.baseAddress());
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
            EXPECT_EQ(LauncherFiles(), Snapshot(source_))
                << Describe(Snapshot(source_), LauncherFiles()).toStdString();
            EXPECT_EQ(TempFilesIn(launcher_), QStringList());
        }
    }
}

// Damage in the first of two bulk replies can be found while the second one arrives (its last
// entries still decode when the next batch is asked for): the run fails as it fails when every
// entry decodes in sequence on one processor, with the same boxes, and leaves no temporary file.
TEST_F(FetchTest, DamageFoundWhileTheNextBatchArrivesFailsAsInSequence) {
    WriteFile(source_, QStringLiteral("bin/game"), "game");
    // Forty entries of 500 KB cross the bulk limit: two batches.
    for (int i = 0; i < 40; ++i) {
        WriteFile(source_, QStringLiteral("Data/s%1.bin").arg(i), RandomBytes(500000, 200 + i));
    }
    Publish();
    // The caption and the last box of a run: the damaged block's text differs with the blocks.
    const auto verdict = [](const RunResult& r) {
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList kept;
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("BZ_Error")) ||
                line.startsWith(QLatin1String("Unable to download"))) {
                kept << line.left(line.indexOf(QLatin1Char(':')) + 1) +
                            (line.startsWith(QLatin1String("Unable")) ? line.mid(20) : QString());
            }
        }
        return std::make_pair(r.exitCode, kept);
    };
    std::vector<std::pair<int, QStringList>> verdicts;
    for (const bool oneProcessor : {true, false}) {
        SCOPED_TRACE(oneProcessor ? "one processor" : "every processor");
        ASSERT_TRUE(QDir(launcher_).removeRecursively() && QDir().mkpath(launcher_));
        std::atomic<int> posts{0};
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (request.method == "POST" && posts++ == 0) {
                    // Inside the batch's last entry, whose stream has come only at the end.
                    const qsizetype at = reply.body.size() - 2000;
                    reply.body[at] = static_cast<char>(reply.body[at] ^ 0x20);
                }
            }));
        QProcess process;
        QStringList arguments{QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"),
                              QStringLiteral("--base-address"), server.baseAddress(),
                              QStringLiteral("--game-path"), QStringLiteral("bin\\game"),
                              QStringLiteral("--dir"), launcher_,
                              // One bulk request after another: the next is asked for while
                              // the last entries of the one before decode.
                              QStringLiteral("--connections"), QStringLiteral("1")};
        if (oneProcessor) {
            arguments.prepend(QStringLiteral("0"));
            arguments.prepend(QStringLiteral("-c"));
        }
        process.start(oneProcessor ? QStringLiteral("taskset") : arguments.takeFirst(), arguments);
        ASSERT_TRUE(process.waitForFinished(120000));
        const RunResult r{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                          QString::fromUtf8(process.readAllStandardError())};
        EXPECT_NE(r.exitCode, 0);
        verdicts.push_back(verdict(r));
        EXPECT_EQ(TempFilesIn(launcher_), QStringList());
        // In sequence the damage stops the first reply. Decoding ahead it is found when the
        // entry's turn comes, which is usually after the next batch was asked for (not always:
        // a quick pool can get there first; BulkAheadTest covers that path block by block).
        if (oneProcessor) {
            EXPECT_EQ(posts.load(), 1);
        } else {
            EXPECT_GE(posts.load(), 1);
            EXPECT_LE(posts.load(), 2);
        }
    }
    EXPECT_EQ(verdicts[1], verdicts[0]);
    EXPECT_EQ(verdicts[0].second.size(), 2)
        << verdicts[0].second.join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace fetch_testing
