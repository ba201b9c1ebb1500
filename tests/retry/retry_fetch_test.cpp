// Whole runs of brelmar-update against the fault server failing the first attempts of the list
// transfer, a single fetch or a bulk request: up to three failed attempts are mended by the
// retries (a large file resumed from its first missing byte), a fourth ends the run with its box,
// a non-zero exit and the folder as it was.

#include "engine/net/fetch_plan.h"
#include "support/fetch_fixture.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <mutex>

namespace fetch_testing {
namespace {

const QStringList QuickRetries{QStringLiteral("--retry-delays"), QStringLiteral("20,20,20"),
                               QStringLiteral("--stall-seconds"), QStringLiteral("1")};
const QString Notice = QStringLiteral("Retrying in 20 ms");

enum class Target { List, Single, Bulk };
enum class Fault {
    ResetAtStart,
    ResetInside,
    CloseInside,
    StallAtStart,
    Status503,
    Status500Empty
};

bool Aims(Target target, const FaultRequest& request) {
    switch (target) {
        case Target::List:
            return IsList(request);
        case Target::Single:
            return IsFileGet(request);
        case Target::Bulk:
            return IsBulkPost(request);
    }
    return false;
}

// files.xml with the declared size of `path` raised above the single-fetch threshold.
void MakeSingle(QByteArray& xml, const QString& path) {
    DeclareSize(xml, path, 9437185);
}

// The bytes of the first compressed file of a reply: the whole body for a GET or the list,
// the first requested file for a bulk request.
qint64 FirstStreamSize(const QString& server, const FaultRequest& request,
                       const FaultReply& reply) {
    if (request.method != "POST") {
        return reply.body.size();
    }
    const QString first = RequestedNames(request).value(0).replace('\\', '/');
    return QFile(server + '/' + first).size();
}

void Inject(Fault fault, qint64 firstStream, FaultReply& reply) {
    switch (fault) {
        case Fault::ResetAtStart:
            reply.cut = FaultReply::Cut::Reset;
            break;
        case Fault::ResetInside:
            reply.cut = FaultReply::Cut::Reset;
            reply.cutAt = firstStream / 2;
            break;
        case Fault::CloseInside:  // before the announced length: a partial reply
            reply.cut = FaultReply::Cut::Close;
            reply.cutAt = firstStream / 2;
            break;
        case Fault::StallAtStart:
            reply.cut = FaultReply::Cut::Stall;
            break;
        case Fault::Status503:
            reply.status = 503;
            reply.body = "<html><body>Service Unavailable</body></html>";
            reply.headers.remove("Content-Range");
            break;
        case Fault::Status500Empty:
            reply.status = 500;
            reply.body.clear();
            reply.headers.remove("Content-Range");
            break;
    }
}

// A launcher folder at version 1 with its data.dat, and version 2 published.
class RetryFetchTest : public FetchTest {
protected:
    void SetUp() override {
        FetchTest::SetUp();
        WriteClient(1);
        Publish();
        {
            FaultServer server(PublishedFolderHandler(server_));
            ASSERT_EQ(Update(server.baseAddress()).exitCode, 0);
        }
        oldFiles = Snapshot(launcher_);
        WriteClient(2);
        Publish();
    }
    void WriteClient(unsigned version) {
        WriteFile(source_, QStringLiteral("bin/game"), "game " + QByteArray::number(version));
        WriteFile(source_, QStringLiteral("Data/a.bin"), RandomBytes(40000, version));
        WriteFile(source_, QStringLiteral("Data/b.bin"), RandomBytes(30000, version + 10));
        WriteFile(source_, QStringLiteral("Data/c d/e.txt"), "text " + QByteArray::number(version));
    }
    void RestoreOld() {
        ASSERT_TRUE(QDir(launcher_).removeRecursively());
        for (auto it = oldFiles.files.begin(); it != oldFiles.files.end(); ++it) {
            WriteFile(launcher_, it.key(), it.value());
        }
    }
    testing_support::FolderSnapshot oldFiles;
};

TEST_F(RetryFetchTest, FailedAttemptsAreRetriedUpToThreeTimes) {
    const struct {
        const char* name;
        Target target;
        Fault fault;
        int failures;  // of the first attempts of the target's kind
        bool upToDate;
    } rows[] = {
        {"list: reset before the first byte, once", Target::List, Fault::ResetAtStart, 1, true},
        {"list: clean close inside, twice", Target::List, Fault::CloseInside, 2, true},
        {"list: server error three times", Target::List, Fault::Status503, 3, true},
        {"list: server error four times", Target::List, Fault::Status503, 4, false},
        {"single: server error once", Target::Single, Fault::Status503, 1, true},
        {"single: stall before the first byte, once", Target::Single, Fault::StallAtStart, 1, true},
        {"single: reset inside the stream three times", Target::Single, Fault::ResetInside, 3,
         true},
        // Each attempt brings more of the file, which gives it its full count of retries again.
        {"single: clean close inside the stream four times", Target::Single, Fault::CloseInside, 4,
         true},
        {"single: empty server error four times", Target::Single, Fault::Status500Empty, 4, false},
        {"single: reset before the first byte four times", Target::Single, Fault::ResetAtStart, 4,
         false},
        {"bulk: reset inside the first stream twice", Target::Bulk, Fault::ResetInside, 2, true},
        {"bulk: server error three times", Target::Bulk, Fault::Status503, 3, true},
        {"bulk: server error four times", Target::Bulk, Fault::Status503, 4, false},
        {"bulk: stall before the first byte four times", Target::Bulk, Fault::StallAtStart, 4,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RestoreOld();
        std::atomic<int> attempts{0};
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (IsList(request) && row.target == Target::Single) {
                    MakeSingle(reply.body, QStringLiteral("Data\\a.bin"));
                }
                if (Aims(row.target, request) && attempts++ < row.failures) {
                    Inject(row.fault, FirstStreamSize(server_, request, reply), reply);
                }
            }));
        const RunResult r = Update(server.baseAddress(), QuickRetries);
        EXPECT_EQ(r.out.count(Notice), row.upToDate ? row.failures : 3) << r.out.toStdString();
        EXPECT_EQ(attempts.load(), row.upToDate ? row.failures + 1 : 4);
        EXPECT_EQ(TempFilesIn(launcher_), QStringList());
        if (row.upToDate) {
            EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
            // No box: a server error's page was neither written nor read as the server's text.
            EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
            EXPECT_EQ(LauncherFiles(), Snapshot(source_))
                << Describe(Snapshot(source_), LauncherFiles()).toStdString();
        } else {
            EXPECT_EQ(r.exitCode, 2) << r.out.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("Unable to download...")))
                << r.err.toStdString();
            if (row.target == Target::Single) {
                // The bulk request beside it may have put its files in place first.
                EXPECT_EQ(
                    testing_support::OldOrNew(oldFiles, Snapshot(launcher_), Snapshot(source_),
                                              {QStringLiteral("Data/a.bin")}),
                    QString());
            } else {
                EXPECT_EQ(Snapshot(launcher_), oldFiles)
                    << Describe(oldFiles, Snapshot(launcher_)).toStdString();
            }
        }
    }
}

// The second GET of a single fetch that broke inside its stream asks for the rest; whatever the
// server then answers, the file ends up whole and nothing half-written is left.
TEST_F(RetryFetchTest, RangeAnswersOfAResumedFetch) {
    enum class Answer { Honoured, WholeFile, OtherOffset };
    const struct {
        const char* name;
        Answer answer;
        int gets;
    } rows[] = {
        {"206 from the first missing byte", Answer::Honoured, 2},
        // The entry starts again with an emptied temporary file.
        {"200 with the whole file", Answer::WholeFile, 2},
        // Not usable: the next attempt asks for the whole file.
        {"206 from another offset", Answer::OtherOffset, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RestoreOld();
        std::atomic<int> gets{0};
        const QString big = server_ + QStringLiteral("/Data/a.bin.bz2");
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (IsList(request)) {
                    MakeSingle(reply.body, QStringLiteral("Data\\a.bin"));
                    return;
                }
                if (!Aims(Target::Single, request)) {
                    return;
                }
                QFile file(big);
                EXPECT_TRUE(file.open(QIODevice::ReadOnly));
                const QByteArray whole = file.readAll();
                switch (gets++) {
                    case 0:
                        Inject(Fault::CloseInside, reply.body.size(), reply);
                        return;
                    case 1:
                        if (row.answer == Answer::WholeFile) {
                            reply.status = 200;
                            reply.headers.clear();
                            reply.body = whole;
                        } else if (row.answer == Answer::OtherOffset) {
                            reply.headers["Content-Range"] = "bytes 0-" +
                                                             QByteArray::number(whole.size() - 1) +
                                                             '/' + QByteArray::number(whole.size());
                            reply.body = whole;
                        }
                        return;
                    default:
                        return;
                }
            }));
        const RunResult r = Update(server.baseAddress(), QuickRetries);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(LauncherFiles(), Snapshot(source_))
            << Describe(Snapshot(source_), LauncherFiles()).toStdString();
        EXPECT_EQ(TempFilesIn(launcher_), QStringList());
        EXPECT_EQ(gets.load(), row.gets);
        std::vector<QByteArray> ranges;
        for (const FaultRequest& get : FileGets(server)) {
            ranges.push_back(get.headers.value("range"));
        }
        ASSERT_GE(ranges.size(), 2u);
        EXPECT_EQ(ranges[0], QByteArray());
        EXPECT_EQ(ranges[1], "bytes=" + QByteArray::number(QFile(big).size() / 2) + '-');
        if (row.answer == Answer::OtherOffset) {
            EXPECT_EQ(ranges[2], QByteArray());
        }
    }
}

// The first attempt of a large file brings half of a stream that is not the listed one (the file
// changed on the server, or a mirror was behind), then breaks. The resumed request names the
// reply the kept bytes came in (If-Range with its strong ETag, else its Last-Modified): a server
// that finds the file changed sends it whole (200). A server that gave no validator sends the
// rest of the new file, which does not decode with the kept bytes: the entry starts again from
// its first byte, once. Either way the run ends up to date without a box.
TEST_F(RetryFetchTest, AResumeOfAFileThatChangedOnTheServerEndsWithTheNewFile) {
    const QByteArray other = RandomBytes(40000, 77);
    const std::string otherStream = engine::Bz2Compress(
        std::string_view(other.constData(), static_cast<std::size_t>(other.size())), 9, 0, 30);
    const QByteArray changed = QByteArray::fromStdString(otherStream);
    const QByteArray date = "Mon, 01 Jan 2024 00:00:00 GMT";
    const struct {
        const char* name;
        QMap<QByteArray, QByteArray> firstHeaders;  // of the first, broken reply
        QByteArray ifRange;                         // the resumed request's
        bool changedAnswer;  // the server answers a validated range with the whole file
        int gets;
    } rows[] = {
        {"strong ETag", {{"ETag", "\"old\""}, {"Last-Modified", date}}, "\"old\"", true, 2},
        {"weak ETag: Last-Modified",
         {{"ETag", "W/\"old\""}, {"Last-Modified", date}},
         date,
         true,
         2},
        {"Last-Modified alone", {{"Last-Modified", date}}, date, true, 2},
        {"no validator: started again", {}, QByteArray(), false, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RestoreOld();
        std::atomic<int> gets{0};
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (IsList(request)) {
                    MakeSingle(reply.body, QStringLiteral("Data\\a.bin"));
                    return;
                }
                if (!Aims(Target::Single, request)) {
                    return;
                }
                if (gets++ == 0) {
                    reply.body = changed;
                    reply.headers = row.firstHeaders;
                    Inject(Fault::CloseInside, reply.body.size(), reply);
                    return;
                }
                if (row.changedAnswer && request.headers.contains("if-range")) {
                    QFile file(server_ + QStringLiteral("/Data/a.bin.bz2"));
                    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
                    reply.status = 200;
                    reply.headers.clear();
                    reply.body = file.readAll();
                }
            }));
        const RunResult r = Update(server.baseAddress(), QuickRetries);
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        EXPECT_EQ(LauncherFiles(), Snapshot(source_))
            << Describe(Snapshot(source_), LauncherFiles()).toStdString();
        EXPECT_EQ(TempFilesIn(launcher_), QStringList());
        EXPECT_EQ(gets.load(), row.gets);
        const std::vector<FaultRequest> asked = FileGets(server);
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(asked[1].headers.value("range"),
                  "bytes=" + QByteArray::number(changed.size() / 2) + '-');
        EXPECT_EQ(asked[1].headers.value("if-range"), row.ifRange);
        if (row.gets == 3) {
            EXPECT_EQ(asked[2].headers.value("range"), QByteArray());
        }
    }
}

// A 503 or 429 with Retry-After is asked again only after the wait it asks for (beside the
// retry delays of 20 ms); one that asks for more than two minutes fails at once, its status
// named.
TEST_F(RetryFetchTest, RetryAfterIsWaitedForUpToItsBound) {
    const struct {
        const char* name;
        Target target;
        int status;
        QByteArray retryAfter;
        std::chrono::milliseconds wait;  // at least, between the two attempts
        bool upToDate;
    } rows[] = {
        {"list: 503, 2 s", Target::List, 503, "2", std::chrono::seconds(2), true},
        {"single: 429, 1 s", Target::Single, 429, "1", std::chrono::seconds(1), true},
        {"bulk: 503, 1 s", Target::Bulk, 503, "1", std::chrono::seconds(1), true},
        {"single: 503, an hour", Target::Single, 503, "3600", std::chrono::milliseconds(0), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RestoreOld();
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> attempts;
        FaultServer server(
            PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
                if (IsList(request) && row.target == Target::Single) {
                    MakeSingle(reply.body, QStringLiteral("Data\\a.bin"));
                }
                if (!Aims(row.target, request)) {
                    return;
                }
                std::lock_guard lock(mutex);
                attempts.push_back(std::chrono::steady_clock::now());
                if (attempts.size() == 1) {
                    reply.status = row.status;
                    reply.body = "<html><body>Busy</body></html>";
                    reply.headers.clear();
                    reply.headers["Retry-After"] = row.retryAfter;
                }
            }));
        const RunResult r = Update(server.baseAddress(), QuickRetries);
        std::lock_guard lock(mutex);
        if (row.upToDate) {
            EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
            ASSERT_EQ(attempts.size(), 2u);
            EXPECT_GE(attempts[1] - attempts[0], row.wait);
            EXPECT_EQ(LauncherFiles(), Snapshot(source_))
                << Describe(Snapshot(source_), LauncherFiles()).toStdString();
        } else {
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(attempts.size(), 1u);
            EXPECT_TRUE(r.err.contains(QStringLiteral("HTTP 503"))) << r.err.toStdString();
            // The bulk request beside it may have put its files in place first.
            EXPECT_EQ(testing_support::OldOrNew(oldFiles, Snapshot(launcher_), Snapshot(source_),
                                                {QStringLiteral("Data/a.bin")}),
                      QString());
        }
    }
}

// A large file broken twice (the connection closes before the announced length; a reset also
// drops what the receiving side had not read yet, which the client then never got) is resumed
// each time from the first byte not yet received: the server sends its compressed bytes once,
// give or take one send block.
using ResumeTest = FetchTest;

TEST_F(ResumeTest, LargeFileResumesWithoutFetchingBytesTwice) {
    WriteFile(source_, QStringLiteral("bin/game"), "game");
    WriteFile(source_, QStringLiteral("Data/large.pak"), RandomBytes(40 << 20, 7));
    Publish();
    const qint64 compressed = QFile(server_ + QStringLiteral("/Data/large.pak.bz2")).size();
    constexpr qint64 Block = 64 << 10;
    std::mutex mutex;
    qint64 otherBytes = 0;  // the list and the bulk reply, never cut
    int gets = 0;
    FaultServer server(
        PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
            std::lock_guard lock(mutex);
            reply.chunk = Block;
            if (IsBulkPost(request) || IsList(request)) {
                otherBytes += reply.body.size();
                return;
            }
            switch (gets++) {
                case 0:
                case 1:
                    reply.cut = FaultReply::Cut::Close;
                    reply.cutAt = compressed / 3;
                    break;
                default:
                    break;
            }
        }));
    const RunResult r = Update(server.baseAddress(), QuickRetries);
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(LauncherFiles(), Snapshot(source_))
        << Describe(Snapshot(source_), LauncherFiles()).toStdString();
    EXPECT_EQ(gets, 3);
    EXPECT_EQ(r.out.count(Notice), 2);
    EXPECT_LE(server.bodyBytesSent() - otherBytes, compressed + Block);
    EXPECT_GE(server.bodyBytesSent() - otherBytes, compressed);
}

}  // namespace
}  // namespace fetch_testing
