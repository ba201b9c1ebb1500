// Whole runs of brelmar-update with several large files (entries the list declares above the
// single-fetch threshold) against the fault server: side by side they make the same folder as
// one after another, one connection keeps the old order, the bulk requests go beside the large
// files from the start, and one failing transfer fails the run with its own box alone, every
// target it cut off as it was and no temporary file.

#include "engine/net/concurrent_fetch.h"
#include "support/fetch_fixture.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"
#include "transfer_faults.h"

#include <QCryptographicHash>
#include <QDir>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace fetch_testing {
namespace {

using concurrent_testing::ApplyFault;
using concurrent_testing::Fault;

constexpr int Large = 4;

QString LargePath(int i) {
    return QStringLiteral("Data/l%1.bin").arg(i);
}

void WriteClient(const QString& folder, unsigned version) {
    WriteFile(folder, QStringLiteral("bin/game"), "game " + QByteArray::number(version));
    WriteFile(folder, QStringLiteral("Data/small.txt"), "small " + QByteArray::number(version));
    for (int i = 1; i <= Large; ++i) {
        WriteFile(folder, LargePath(i), RandomBytes(60000 + 100 * i, version * 10 + i));
    }
}

// The GET of large file `i`, 0 for any other request.
int LargeIndex(const FaultRequest& request) {
    for (int i = 1; i <= Large; ++i) {
        if (request.method == "GET" && request.target == "/" + LargePath(i).toUtf8() + ".bz2") {
            return i;
        }
    }
    return 0;
}

// Every large file above the threshold in the list.
void DeclareLarge(QByteArray& xml) {
    for (int i = 1; i <= Large; ++i) {
        DeclareSize(xml, QString(LargePath(i)).replace('/', '\\'), 9437185);
    }
}

// Small files the list declares at 9,000,000 bytes each (under the single-fetch threshold): three
// to a bulk request. The declared lengths are wrong, which costs only decoding ahead.
constexpr int Small = 9;
constexpr int Batches = 3;

QString SmallPath(int i) {
    return QStringLiteral("Data/s%1.bin").arg(i);
}

void WriteSmallFiles(const QString& folder, unsigned version) {
    for (int i = 1; i <= Small; ++i) {
        WriteFile(folder, SmallPath(i), RandomBytes(3000 + 10 * i, version * 100 + i));
    }
}

void DeclareBatches(QByteArray& xml) {
    DeclareLarge(xml);
    for (int i = 1; i <= Small; ++i) {
        DeclareSize(xml, QString(SmallPath(i)).replace('/', '\\'), 9000000);
    }
}

class ConcurrentRunTest : public FetchTest {
protected:
    // The launcher folder brought to version 1 of the client (with the small files of
    // WriteSmallFiles when `small`), then version 2 published: oldFiles_ and stamp_ are the
    // folder's and data.dat's at version 1.
    void InstallFirstPublishSecond(bool small) {
        WriteClient(source_, 1);
        if (small) {
            WriteSmallFiles(source_, 1);
        }
        Publish();
        {
            FaultServer server(PublishedFolderHandler(server_));
            ASSERT_EQ(Update(server.baseAddress()).exitCode, 0);
        }
        oldFiles_ = Snapshot(launcher_);
        stamp_ = DataFile();
        WriteClient(source_, 2);
        if (small) {
            WriteSmallFiles(source_, 2);
        }
        Publish();
    }
    testing_support::FolderSnapshot oldFiles_;
    QByteArray stamp_;

    // Records which files were asked for; lets a reply wait until others were asked for.
    struct Asked {
        std::mutex mutex;
        std::condition_variable wake;
        std::vector<int> order;  // large files in the order of their first request
        std::set<int> seen;
        void Add(int i) {
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
                seen.insert(i);
            }
            wake.notify_all();
        }
        bool WaitForAll(std::chrono::milliseconds limit) {
            std::unique_lock lock(mutex);
            return wake.wait_for(lock, limit, [&] { return seen.size() == Large; });
        }
    };
};

// The first large file's reply waits until every large file has been asked for (or a short
// while): with one connection nothing else is asked for meanwhile and the files come in list
// order, with four they are all in flight at once. Either way the folder is the source's.
TEST_F(ConcurrentRunTest, LargeFilesSideBySideMakeTheSameFolder) {
    WriteClient(source_, 1);
    Publish();
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        ASSERT_TRUE(QDir(launcher_).removeRecursively() && QDir().mkpath(launcher_));
        Asked asked;
        bool othersDuringFirst = false;
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (IsList(request)) {
                    DeclareLarge(reply.body);
                    return;
                }
                const int i = LargeIndex(request);
                if (i == 0) {
                    return;
                }
                asked.Add(i);
                reply.chunk = 8192;
                if (i == 1) {
                    othersDuringFirst =
                        asked.WaitForAll(connections > 1 ? std::chrono::milliseconds(20000)
                                                         : std::chrono::milliseconds(300));
                }
            }));
        const RunResult r = Update(server.baseAddress(),
                                   {QStringLiteral("--connections"), QString::number(connections)});
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(LauncherFiles(), Snapshot(source_))
            << Describe(Snapshot(source_), LauncherFiles()).toStdString();
        EXPECT_EQ(DataFile().size(), 8);
        EXPECT_EQ(TempFilesIn(launcher_), QStringList());
        EXPECT_EQ(othersDuringFirst, connections > 1);
        if (connections == 1) {
            EXPECT_EQ(asked.order, (std::vector<int>{1, 2, 3, 4}));
        } else {
            EXPECT_EQ(asked.seen.size(), static_cast<std::size_t>(Large));
        }
        // Each large file is named once in the status line, in list order.
        qsizetype from = 0;
        for (int i = 1; i <= Large; ++i) {
            const QString line =
                QStringLiteral("Downloading ") + QString(LargePath(i)).replace('/', '\\');
            EXPECT_EQ(r.out.count(line), 1) << line.toStdString() << r.out.toStdString();
            const qsizetype at = r.out.indexOf(line, from);
            EXPECT_GE(at, from) << line.toStdString();
            from = std::max(from, at);
        }
        EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
    }
}

// One large file fails for good while the others stall in the middle of their streams: the run
// fails with that transfer's box alone (and the exit status of a failed fetch), the others are
// cut off at once, every old file and data.dat stay as they were, no temporary file is left.
TEST_F(ConcurrentRunTest, OneFailingTransferFailsTheRunWithItsBoxAlone) {
    InstallFirstPublishSecond(false);
    const testing_support::FolderSnapshot newFiles = Snapshot(source_);

    const struct {
        const char* name;
        Fault fault;
        QString box;     // the one box on stderr, as "caption: text" begins
        QString absent;  // a box that must not come
    } rows[] = {
        {"wrong digest", Fault::WrongDigest, QStringLiteral("Data\\l3.bin: Hashes mismatch!"),
         QStringLiteral("Unable to download...")},
        {"404", Fault::NotFound,
         QStringLiteral("Unable to download...: Data\\l3.bin\nHTTP 404 Not Found"),
         QStringLiteral("Hashes mismatch!")},
        {"dies mid-stream beyond the retries", Fault::DiesMidStream,
         QStringLiteral("Unable to download...: Data\\l3.bin\n"),
         QStringLiteral("Hashes mismatch!")},
    };
    constexpr int Failing = 3;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Asked asked;
        int failingAttempts = 0;
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (IsList(request)) {
                    DeclareLarge(reply.body);
                    if (row.fault == Fault::WrongDigest) {
                        const QByteArray hash =
                            QCryptographicHash::hash(newFiles.files[LargePath(Failing)],
                                                     QCryptographicHash::Md5)
                                .toHex();
                        reply.body.replace(hash, QByteArray(32, 'e'));
                    }
                    return;
                }
                const int i = LargeIndex(request);
                if (i == 0) {
                    return;
                }
                asked.Add(i);
                if (i != Failing) {
                    reply.cut = FaultReply::Cut::Stall;  // until the server goes
                    reply.cutAt = reply.body.size() / 2;
                    return;
                }
                EXPECT_TRUE(asked.WaitForAll(std::chrono::seconds(20)));
                std::lock_guard lock(asked.mutex);
                ++failingAttempts;
                ApplyFault(row.fault, failingAttempts, reply);
            }));
        const RunResult r = Update(server.baseAddress(),
                                   {QStringLiteral("--retry-delays"), QStringLiteral("20,20,20")});
        EXPECT_EQ(r.exitCode, 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.err.count(row.box), 1) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(row.absent)) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("Could not update files")))
            << r.out.toStdString();
        EXPECT_EQ(failingAttempts, row.fault == Fault::DiesMidStream ? 4 : 1);
        // The transfers cut off keep their old files; the bulk requests beside them may have
        // put theirs in place.
        QStringList untouched;
        for (int i = 1; i <= Large; ++i) {
            untouched << LargePath(i);
        }
        EXPECT_EQ(testing_support::OldOrNew(oldFiles_, Snapshot(launcher_), newFiles, untouched),
                  QString());
        EXPECT_EQ(TempFilesIn(launcher_), QStringList());
        EXPECT_EQ(DataFile(), stamp_);
    }
}

// Counts the bulk requests in flight, and lets a reply wait until so many have come.
struct Posts {
    std::mutex mutex;
    std::condition_variable wake;
    int arrived = 0;
    int inFlight = 0;
    int mostInFlight = 0;
    void Arrive() {
        {
            std::lock_guard lock(mutex);
            ++arrived;
            mostInFlight = std::max(mostInFlight, ++inFlight);
        }
        wake.notify_all();
    }
    void Leave() {
        std::lock_guard lock(mutex);
        --inFlight;
    }
    bool WaitFor(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, limit, [&] { return arrived >= count; });
    }
};

// Every large file's reply waits until every bulk request has come, and each bulk reply until a
// second one has: the bulk requests run beside the large files from the start, several at once
// but no more than ConcurrentFetch::BulkInFlight, and the folder is the source's. The status
// line still names the entries in list order, the large ones first.
TEST_F(ConcurrentRunTest, BulkRequestsGoBesideTheLargeFiles) {
    WriteClient(source_, 1);
    WriteSmallFiles(source_, 1);
    Publish();
    Posts posts;
    std::atomic<bool> largeWaitedForBulk{true};
    FaultServer server(
        PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
            if (IsList(request)) {
                DeclareBatches(reply.body);
                return;
            }
            if (request.method == "POST") {
                posts.Arrive();
                posts.WaitFor(2, std::chrono::seconds(20));
                posts.Leave();
                return;
            }
            if (LargeIndex(request) != 0 && !posts.WaitFor(Batches, std::chrono::seconds(20))) {
                largeWaitedForBulk = false;
            }
        }));
    const RunResult r = Update(server.baseAddress());
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(LauncherFiles(), Snapshot(source_))
        << Describe(Snapshot(source_), LauncherFiles()).toStdString();
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
    EXPECT_TRUE(largeWaitedForBulk);
    EXPECT_GE(posts.arrived, Batches);  // the game and small.txt may make a batch of their own
    EXPECT_GE(posts.mostInFlight, 2);
    EXPECT_LE(posts.mostInFlight, static_cast<int>(engine::ConcurrentFetch::BulkInFlight));
    qsizetype lastLarge = -1;
    for (int i = 1; i <= Large; ++i) {
        const QString line =
            QStringLiteral("Downloading ") + QString(LargePath(i)).replace('/', '\\');
        EXPECT_EQ(r.out.count(line), 1) << line.toStdString();
        lastLarge = std::max(lastLarge, r.out.indexOf(line));
    }
    const qsizetype firstSmall = r.out.indexOf(QStringLiteral("Downloading Data\\s"));
    EXPECT_TRUE(firstSmall == -1 || firstSmall > lastLarge) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
}

// A bulk request refused for good while the large files stall: its box alone, the large files
// cut off with their old content, nothing left behind.
TEST_F(ConcurrentRunTest, AFailingBulkRequestCutsOffTheLargeFiles) {
    InstallFirstPublishSecond(true);
    std::atomic<int> refused{0};
    FaultServer server(
        PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
            if (IsList(request)) {
                DeclareBatches(reply.body);
                return;
            }
            if (request.method == "POST") {
                if (refused++ == 1) {
                    ApplyFault(Fault::NotFound, 1, reply);
                }
                return;
            }
            reply.cut = FaultReply::Cut::Stall;  // until the server goes
            reply.cutAt = reply.body.size() / 2;
        }));
    const RunResult r = Update(server.baseAddress());
    EXPECT_EQ(r.exitCode, 2) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("Unable to download...")), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("HTTP 404 Not Found"))) << r.err.toStdString();
    QStringList untouched;
    for (int i = 1; i <= Large; ++i) {
        untouched << LargePath(i);
    }
    EXPECT_EQ(
        testing_support::OldOrNew(oldFiles_, Snapshot(launcher_), Snapshot(source_), untouched),
        QString());
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
    EXPECT_EQ(DataFile(), stamp_);
}

TEST_F(ConcurrentRunTest, ConnectionsOutsideTheirRangeAreAUsageError) {
    for (const char* value : {"0", "17", "two"}) {
        SCOPED_TRACE(value);
        const RunResult r = Update(QStringLiteral("http://127.0.0.1:9/"),
                                   {QStringLiteral("--connections"), QString::fromLatin1(value)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("--connections takes a whole number from 1 to 16")))
            << r.err.toStdString();
    }
}

}  // namespace
}  // namespace fetch_testing
