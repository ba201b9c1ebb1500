// A large file's compressed bytes kept across runs: a run killed (kill -9) in the middle of it
// leaves them and their record beside the target, and the next run reads them back and asks the
// server for the rest only; a server whose file changed (its If-Range fails), or a list whose
// entry changed, starts the file from its first byte. The sweep keeps what the list still claims.

#include "engine/digest/hex_text.h"
#include "engine/list/file_list.h"
#include "engine/pipeline/kept_stream.h"
#include "engine/report/pending_report.h"
#include "engine/run/stale_temp_files.h"
#include "support/fetch_fixture.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <mutex>
#include <optional>

namespace fetch_testing {
namespace {

const QString LargePath = QStringLiteral("Data\\large.pak");
const QString KeptData = QStringLiteral("/Data/.brelmar-keep-large.pak.bz2");
const QString KeptRecordFile = QStringLiteral("/Data/.brelmar-keep-large.pak.rec");
constexpr qint64 Block = 64 << 10;  // the server's send block

std::optional<engine::KeptRecord> ReadRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return engine::ParseKeptRecord(file.readAll());
}

// How the server treats the large file's GETs in a phase of the test.
enum class Serve {
    StallHalfway,  // slowly, then nothing after half its bytes
    Honest,        // a range when If-Range holds the file's ETag, else the whole file (200)
};

class RestartResumeTest : public FetchTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        FetchTest::SetUp();
        WriteFile(source_, QStringLiteral("bin/game"), "game");
        WriteFile(source_, QStringLiteral("Data/large.pak"), RandomBytes(6 << 20, 31));
        WriteFile(source_, QStringLiteral("Data/small.txt"), "small");
        Publish();
        compressed_ = QFile(server_ + QStringLiteral("/Data/large.pak.bz2")).size();
        server_handler_ = std::make_unique<FaultServer>(PublishedFolderHandler(
            server_,
            [this](const FaultRequest& request, FaultReply& reply) { Rewrite(request, reply); }));
    }

    void Rewrite(const FaultRequest& request, FaultReply& reply) {
        std::lock_guard lock(mutex_);
        if (IsList(request)) {
            // Above the single-fetch threshold, without a file that large.
            DeclareSize(reply.body, LargePath, 9437185);
        }
        if (!IsFileGet(request) || !request.target.endsWith("large.pak.bz2")) {
            otherBytes_ += reply.body.size();
            return;
        }
        reply.headers["ETag"] = etag_;
        reply.chunk = Block;
        if (serve_ == Serve::StallHalfway) {
            reply.pause = std::chrono::milliseconds(25);
            reply.cut = FaultReply::Cut::Stall;
            reply.cutAt = compressed_ / 2;
            return;
        }
        ranges_ << request.headers.value("range");
        if (reply.status == 206 && request.headers.value("if-range") != etag_) {
            // The file the kept bytes came from is gone: the whole new one.
            QFile whole(server_ + QStringLiteral("/Data/large.pak.bz2"));
            EXPECT_TRUE(whole.open(QIODevice::ReadOnly));
            reply.status = 200;
            reply.body = whole.readAll();
            reply.headers.remove("Content-Range");
        }
    }

    // A run into the launcher folder killed (SIGKILL) once its kept bytes of the large file are
    // on the device: the record that run left.
    engine::KeptRecord KilledMidway() {
        QProcess run;
        run.start(
            QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"),
            {QStringLiteral("--base-address"), server_handler_->baseAddress(),
             QStringLiteral("--game-path"), QStringLiteral("bin\\game"), QStringLiteral("--dir"),
             launcher_, QStringLiteral("--connections"), QString::number(GetParam())});
        EXPECT_TRUE(run.waitForStarted());
        QElapsedTimer waited;
        waited.start();
        std::optional<engine::KeptRecord> record;
        while (waited.elapsed() < 30000) {
            record = ReadRecord(launcher_ + KeptRecordFile);
            if (record && record->durable > 0) {
                break;
            }
            QThread::msleep(20);
        }
        run.kill();
        EXPECT_TRUE(run.waitForFinished());
        EXPECT_TRUE(record && record->durable > 0) << "no bytes were kept";
        return record.value_or(engine::KeptRecord{});
    }

    RunResult Again() {
        {
            std::lock_guard lock(mutex_);
            serve_ = Serve::Honest;
        }
        const qint64 before = server_handler_->bodyBytesSent();
        const qint64 otherBefore = otherBytes_;
        RunResult r = Update(server_handler_->baseAddress(),
                             {QStringLiteral("--connections"), QString::number(GetParam())});
        std::lock_guard lock(mutex_);
        largeBytes_ = server_handler_->bodyBytesSent() - before - (otherBytes_ - otherBefore);
        return r;
    }

    void ExpectDoneAndClean(const RunResult& r) {
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(LauncherFiles(), Snapshot(source_))
            << Describe(Snapshot(source_), LauncherFiles()).toStdString();
        EXPECT_FALSE(QFile::exists(launcher_ + KeptData));
        EXPECT_FALSE(QFile::exists(launcher_ + KeptRecordFile));
    }

    std::unique_ptr<FaultServer> server_handler_;
    std::mutex mutex_;
    Serve serve_ = Serve::StallHalfway;
    QByteArray etag_ = "\"first\"";
    qint64 compressed_ = 0;
    qint64 otherBytes_ = 0;  // every body but the large file's
    qint64 largeBytes_ = 0;  // the large file's bodies in the latest Again
    QByteArrayList ranges_;  // the large file's Range headers while honest
};

TEST_P(RestartResumeTest, KilledRunIsResumedFromItsLastDurableByte) {
    const engine::KeptRecord record = KilledMidway();
    EXPECT_EQ(record.path, LargePath);
    EXPECT_EQ(record.validator, "\"first\"");
    EXPECT_LE(record.durable, QFile(launcher_ + KeptData).size());
    EXPECT_LE(record.durable, compressed_ / 2);

    const RunResult r = Again();
    ExpectDoneAndClean(r);
    EXPECT_EQ(ranges_, QByteArrayList{"bytes=" + QByteArray::number(record.durable) + "-"});
    EXPECT_LE(largeBytes_, compressed_ - record.durable + Block);
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("Resuming %1 at %2\n").arg(LargePath, engine::AmountText(record.durable))))
        << r.out.toStdString();
}

TEST_P(RestartResumeTest, ChangedFileOnTheServerStartsFromTheFirstByte) {
    const engine::KeptRecord record = KilledMidway();
    {
        std::lock_guard lock(mutex_);
        etag_ = "\"second\"";
    }
    const RunResult r = Again();
    ExpectDoneAndClean(r);
    EXPECT_EQ(ranges_, QByteArrayList{"bytes=" + QByteArray::number(record.durable) + "-"});
    EXPECT_GE(largeBytes_, compressed_);
}

TEST_P(RestartResumeTest, RecordOfAnotherDigestIsDropped) {
    KilledMidway();
    WriteFile(source_, QStringLiteral("Data/large.pak"), RandomBytes(6 << 20, 32));
    Publish();
    {
        std::lock_guard lock(mutex_);
        compressed_ = QFile(server_ + QStringLiteral("/Data/large.pak.bz2")).size();
    }
    const RunResult r = Again();
    ExpectDoneAndClean(r);
    EXPECT_EQ(ranges_, QByteArrayList{QByteArray()});  // no range asked
    EXPECT_FALSE(r.out.contains(QStringLiteral("Resuming"))) << r.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Connections, RestartResumeTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return "Connections" + std::to_string(row.param);
                         });

// The sweep before a run: which kept files of a folder stay.
TEST(KeptStreamSweep, KeepsWhatTheListClaimsAndRemovesTheRest) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString data = root.filePath(QStringLiteral("Data"));
    ASSERT_TRUE(QDir().mkpath(data));
    const engine::File listed(false, false, QStringLiteral("Data\\a.pak"),
                              "0123456789abcdef0123456789abcdef", 9437185, 1);
    const engine::File small(false, false, QStringLiteral("Data\\s.txt"),
                             "0123456789abcdef0123456789abcdef", 10, 1);
    engine::FileSet list{listed, small};
    struct Row {
        const char* name;  // of the kept files, after the prefix
        QString path;      // the record's entry
        const char* md5;
        qint64 size;
        int daysOld;
        bool stays;
    };
    const Row rows[] = {
        {"a.pak", listed.path, "0123456789abcdef0123456789abcdef", 9437185, 0, true},
        {"b.pak", QStringLiteral("Data\\b.pak"), "0123456789abcdef0123456789abcdef", 9437185, 0,
         false},  // not in the list
        {"c.pak", listed.path, "ffffffffffffffffffffffffffffffff", 9437185, 0,
         false},  // another digest
        {"d.pak", listed.path, "0123456789abcdef0123456789abcdef", 9437186, 0,
         false},  // another size
        {"s.txt", small.path, "0123456789abcdef0123456789abcdef", 10, 0,
         false},  // a file fetched in bulk keeps nothing
    };
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        WriteFile(data, name, bytes);
    };
    for (const Row& row : rows) {
        engine::KeptRecord record;
        record.path = row.path;
        ASSERT_TRUE(engine::ReadHexBytes(row.md5, record.md5.data(), 16));
        record.size = row.size;
        record.durable = 3;
        write(engine::KeptPrefix + row.name + engine::KeptRecordSuffix,
              engine::KeptRecordText(record));
        write(engine::KeptPrefix + row.name + engine::KeptDataSuffix, "abc");
    }
    // The claimed record, but older than a week; a data file with no record; a temporary file.
    {
        engine::KeptRecord record;
        record.path = listed.path;
        record.md5 = listed.hash;
        record.size = listed.size;
        record.durable = 3;
        write(engine::KeptPrefix + QStringLiteral("old.rec"), engine::KeptRecordText(record));
        QFile old(data + '/' + engine::KeptPrefix + QStringLiteral("old.rec"));
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addDays(-8),
                                    QFileDevice::FileModificationTime));
        write(engine::KeptPrefix + QStringLiteral("old.bz2"), "abc");
    }
    write(engine::KeptPrefix + QStringLiteral("lone.bz2"), "abc");
    write(QStringLiteral(".brelmar-tmp-x1y2z3"), "abc");

    engine::SweepStaleTempFiles(root.path(), {QStringLiteral("Data")}, &list);

    QStringList left = QDir(data).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left,
              (QStringList{engine::KeptPrefix + "a.pak.bz2", engine::KeptPrefix + "a.pak.rec"}));

    // The launcher's start knows no list: a fresh record stays, one that cannot be read goes.
    write(engine::KeptPrefix + QStringLiteral("b.pak.rec"), QByteArray());
    engine::SweepStaleTempFiles(root.path(), {QStringLiteral("Data")});
    left = QDir(data).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left,
              (QStringList{engine::KeptPrefix + "a.pak.bz2", engine::KeptPrefix + "a.pak.rec"}));
}

}  // namespace
}  // namespace fetch_testing
