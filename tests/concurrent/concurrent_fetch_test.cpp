// Large files side by side (ConcurrentFetch) against the fault server, in this process, so that
// the thread sanitizer sees every thread: the folder they leave, what the run's observer hears
// (through the run's status line), and how one failing transfer or a stop of the run cuts the
// others off. The entries are small enough to be quick and large enough to decode on the pool.

#include "engine/net/concurrent_fetch.h"
#include "engine/bz2/run_executor.h"
#include "engine/net/fetch_plan.h"
#include "engine/report/pending_report.h"
#include "engine/report/run_status.h"
#include "engine/report/texts.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "support/fault_server.h"
#include "support/fetch_fixture.h"
#include "support/publish_fixture.h"
#include "transfer_faults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace concurrent_testing {
namespace {

using concurrent_testing::ApplyFault;
using concurrent_testing::Fault;

using engine::ConcurrentFetch;
using engine::File;
using testing_support::FaultReply;
using testing_support::FaultRequest;
using testing_support::FaultServer;

// What the run's observer heard, in order. The worker's thread only (the test's).
struct Heard {
    enum Kind { Status, Started, Bytes, Done, Retrying, RetryEnded, Box };
    Kind kind;
    QString text;  // the status text, the entry's path, the box's text
    std::int64_t fetchBytes = 0, fileBytes = 0;
    bool first = false;
};

class Recorder : public engine::RunObserver {
public:
    void StatusChanged(std::optional<int>, const QString& text) override {
        heard.push_back({Heard::Status, text});
    }
    void FileStarted(const File& entry, bool firstOfFetch) override {
        heard.push_back({Heard::Started, entry.path, 0, 0, firstOfFetch});
    }
    void BytesReceived(const engine::TransferProgress& progress) override {
        heard.push_back({Heard::Bytes, {}, progress.fetchBytes, progress.fileBytes});
        EXPECT_EQ(std::this_thread::get_id(), worker);
    }
    void FileDone(const File& entry) override { heard.push_back({Heard::Done, entry.path}); }
    void RetryingIn(std::chrono::milliseconds, std::size_t, std::size_t) override {
        heard.push_back({Heard::Retrying, {}});
    }
    void RetryWaitEnded() override { heard.push_back({Heard::RetryEnded, {}}); }
    void BoxToShow(const QString& text, const QString& caption, platform::DialogIcon) override {
        heard.push_back({Heard::Box, text + QStringLiteral(" | ") + caption});
        EXPECT_EQ(std::this_thread::get_id(), worker);
    }

    std::vector<QString> Of(Heard::Kind kind) const {
        std::vector<QString> texts;
        for (const Heard& h : heard) {
            if (h.kind == kind) {
                texts.push_back(h.text);
            }
        }
        return texts;
    }

    std::vector<Heard> heard;
    std::thread::id worker = std::this_thread::get_id();
};

// Counts the requests of each entry and lets a reply wait until others have been asked for.
class Gate {
public:
    void Arrived(const QByteArray& target) {
        {
            std::lock_guard lock(mutex_);
            ++asked_[target];
        }
        wake_.notify_all();
    }
    // Waits (at most `limit`) until `count` different files have been asked for.
    bool WaitForFiles(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, [&] { return asked_.size() >= count; });
    }
    // Waits (at most `limit`) until `target` has been asked for `count` times.
    bool WaitForAsks(const QByteArray& target, int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, limit, [&] { return asked_[target] >= count; });
    }
    int Asked(const QByteArray& target) {
        std::lock_guard lock(mutex_);
        const auto it = asked_.find(target);
        return it == asked_.end() ? 0 : it->second;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<QByteArray, int> asked_;
};

class ConcurrentFetchTest : public testing::Test {
protected:
    static constexpr int Files = 4;

    ConcurrentFetchTest() {
        previous_ = QDir::currentPath();
        client_ = root_.filePath(QStringLiteral("client"));
        server_ = root_.filePath(QStringLiteral("server"));
        QDir().mkpath(client_ + QStringLiteral("/Data"));
        QDir().mkpath(server_ + QStringLiteral("/Data"));
        platform::SetCurrentFolder(client_);
        for (int i = 0; i < Files; ++i) {
            // Noise at block size 1: a stream of several blocks, above the size from which
            // they decode on the pool.
            const QByteArray content = publish_testing::RandomBytes(1200000 + 1000 * i, 40 + i);
            const std::string stream = engine::Bz2Compress(
                std::string_view(content.constData(), static_cast<std::size_t>(content.size())), 1,
                0, 30);
            const QString name = QStringLiteral("Data/big%1.bin").arg(i);
            fetch_testing::WriteFile(server_, name + QStringLiteral(".bz2"),
                                     QByteArray::fromStdString(stream));
            fetch_testing::WriteFile(client_, name, "old " + QByteArray::number(i));
            File entry(
                false, false, QString(name).replace('/', '\\'),
                QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toStdString(),
                static_cast<std::int64_t>(stream.size()), 1);
            entry.unpackedSize = content.size();
            entries_.push_back(entry);
            contents_.push_back(content);
            total_ += entry.size;
        }
        entries_.push_back(engine::endMarker);
        settings_.texts = &texts_;
        settings_.retryDelays = {std::chrono::milliseconds(20), std::chrono::milliseconds(20),
                                 std::chrono::milliseconds(20)};
    }
    ~ConcurrentFetchTest() override { platform::SetCurrentFolder(previous_); }

    static QByteArray Target(int i) { return "/Data/big" + QByteArray::number(i) + ".bin.bz2"; }
    static int IndexOf(const FaultRequest& request) {
        for (int i = 0; i < Files; ++i) {
            if (request.target == Target(i)) {
                return i;
            }
        }
        return -1;
    }
    QString Downloading(int i) const {
        return engine::GetText(&texts_, engine::Text::Downloading) + entries_[i].path;
    }
    QByteArray Local(int i) const {
        QFile file(client_ + QStringLiteral("/Data/big%1.bin").arg(i));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Each entry by a request of its own.
    static std::vector<engine::PlannedTransfer> Singly() {
        std::vector<engine::PlannedTransfer> plan;
        for (std::size_t i = 0; i < Files; ++i) {
            plan.push_back({engine::Batch{i, i + 1}, false});
        }
        return plan;
    }

    // One concurrent fetch of every entry against `server`.
    ConcurrentFetch::Result Fetch(FaultServer& server, int connections,
                                  const engine::StopSignal& runStop = engine::StopSignal(),
                                  const std::vector<engine::PlannedTransfer>& plan = Singly()) {
        settings_.baseAddress = server.baseAddress();
        settings_.connections = connections;
        ConcurrentFetch fetch(settings_, status_, runStop, executor_);
        return fetch.Run(entries_, plan, 0, total_);
    }

    QTemporaryDir root_;
    QString previous_, client_, server_;
    engine::RunExecutor executor_;  // the run's pools
    std::vector<File> entries_;
    std::vector<QByteArray> contents_;
    std::int64_t total_ = 0;
    engine::TextList texts_{engine::LanguageTexts(engine::LanguageEnglish)};
    engine::DownloadSettings settings_;
    Recorder recorder_;
    engine::RunStatus status_{settings_, recorder_};
    platform::DialogRecorder dialogs_;
    platform::ScopedDialogService dialogScope_{dialogs_};
};

// The first entry by a GET of its own, the others in two bulk requests: the GET's reply waits
// until both bulk requests have come, so they run beside it; the fetch is still reported as one,
// in list order, with every byte counted.
TEST_F(ConcurrentFetchTest, BulkRequestsRunBesideASingleFileAndReportInListOrder) {
    Gate gate;
    FaultServer server(testing_support::PublishedFolderHandler(
        server_, [&](const FaultRequest& request, FaultReply& reply) {
            gate.Arrived(request.target);
            reply.chunk = 64 << 10;
            if (IndexOf(request) == 0) {
                EXPECT_TRUE(gate.WaitForAsks("/download.php", 2, std::chrono::seconds(20)));
            }
        }));
    const std::vector<engine::PlannedTransfer> plan{
        {engine::Batch{0, 1}, false}, {engine::Batch{1, 3}, true}, {engine::Batch{3, 4}, true}};
    const ConcurrentFetch::Result result = Fetch(server, 4, engine::StopSignal(), plan);
    ASSERT_EQ(result.outcome, ConcurrentFetch::Outcome::Delivered);
    EXPECT_EQ(result.bytes, total_);
    EXPECT_EQ(gate.Asked(Target(0)), 1);
    EXPECT_EQ(gate.Asked("/download.php"), 2);
    std::vector<QString> expectedStatus, expectedDone;
    for (int i = 0; i < Files; ++i) {
        EXPECT_EQ(Local(i), contents_[i]) << i;
        expectedStatus.push_back(Downloading(i));
        expectedDone.push_back(entries_[i].path);
    }
    EXPECT_EQ(fetch_testing::TempFilesIn(client_), QStringList());
    EXPECT_EQ(recorder_.Of(Heard::Status), expectedStatus);
    EXPECT_EQ(recorder_.Of(Heard::Done), expectedDone);
    EXPECT_TRUE(recorder_.Of(Heard::Box).empty());
}

// The first entry's reply waits until every file has been asked for, so the others run (and
// end) while it is in flight: the status line still names it until it is done, files are told
// done in list order, and the amounts add up to every byte of every transfer.
TEST_F(ConcurrentFetchTest, FilesInFlightAreReportedAsOneFetchInListOrder) {
    Gate gate;
    FaultServer server(testing_support::PublishedFolderHandler(
        server_, [&](const FaultRequest& request, FaultReply& reply) {
            gate.Arrived(request.target);
            reply.chunk = 64 << 10;
            if (IndexOf(request) == 0) {
                EXPECT_TRUE(gate.WaitForFiles(Files, std::chrono::seconds(20)));
            }
        }));
    const auto start = std::chrono::steady_clock::now();
    const ConcurrentFetch::Result result = Fetch(server, 4);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result.outcome, ConcurrentFetch::Outcome::Delivered);
    EXPECT_EQ(result.bytes, total_);
    for (int i = 0; i < Files; ++i) {
        EXPECT_EQ(Local(i), contents_[i]) << i;
        EXPECT_EQ(gate.Asked(Target(i)), 1) << i;
    }
    EXPECT_EQ(fetch_testing::TempFilesIn(client_), QStringList());

    std::vector<QString> expectedStatus, expectedDone;
    for (int i = 0; i < Files; ++i) {
        expectedStatus.push_back(Downloading(i));
        expectedDone.push_back(entries_[i].path);
    }
    EXPECT_EQ(recorder_.Of(Heard::Status), expectedStatus);
    EXPECT_EQ(recorder_.Of(Heard::Done), expectedDone);
    EXPECT_TRUE(recorder_.Of(Heard::Box).empty());

    // Each entry is begun (first the fetch's first) before it is done, and the file bar never
    // counts past the entry that is shown.
    const std::vector<Heard>& heard = recorder_.heard;
    ASSERT_FALSE(heard.empty());
    std::int64_t shownSize = 0, lastFetch = 0;
    int begun = 0;
    for (const Heard& h : heard) {
        switch (h.kind) {
            case Heard::Started:
                EXPECT_EQ(h.first, begun == 0);
                EXPECT_EQ(h.text, entries_[begun].path);
                shownSize = entries_[begun++].size;
                break;
            case Heard::Bytes:
                EXPECT_LE(h.fileBytes, shownSize);
                EXPECT_GE(h.fetchBytes, lastFetch);
                lastFetch = h.fetchBytes;
                break;
            default:
                break;
        }
    }
    EXPECT_EQ(begun, Files);
    EXPECT_EQ(lastFetch, total_);
    // Progress goes on a few times with each transfer's start and end and otherwise once a
    // report interval at most, however many network blocks came (hundreds here).
    const auto intervals = elapsed / ConcurrentFetch::ReportInterval + 1;
    EXPECT_LE(static_cast<std::int64_t>(recorder_.Of(Heard::Bytes).size()),
              4 * Files + static_cast<std::int64_t>(intervals));
}

// One transfer fails for good while the others are in the middle of their streams (their
// replies stall there): they are cut off at once, keep their old targets, leave no temporary
// file, and only the failing transfer's boxes are passed on.
TEST_F(ConcurrentFetchTest, AFailureStopsTheOtherTransfers) {
    const struct {
        const char* name;
        Fault fault;
        ConcurrentFetch::Outcome outcome;
        QString box;     // the one box passed on; empty: none
        QString reason;  // in the failure text
        int attempts;    // of the failing entry
    } rows[] = {
        {"wrong digest",
         Fault::WrongDigest,
         ConcurrentFetch::Outcome::DigestMismatch,
         QStringLiteral("Hashes mismatch! | Data\\big2.bin"),
         {},
         1},
        {"404",
         Fault::NotFound,
         ConcurrentFetch::Outcome::Failed,
         {},
         QStringLiteral("HTTP 404 Not Found"),
         1},
        {"server dies mid-stream, every attempt",
         Fault::DiesMidStream,
         ConcurrentFetch::Outcome::Failed,
         {},
         {},
         4},
    };
    constexpr int Failing = 2;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recorder_.heard.clear();
        std::vector<File> saved = entries_;
        if (row.fault == Fault::WrongDigest) {
            entries_[Failing].hash = File(false, false, QString(), std::string(32, 'e'), 0, 0).hash;
        }
        Gate gate;
        const ConcurrentFetch::Result result = [&] {
            FaultServer server(testing_support::PublishedFolderHandler(
                server_, [&](const FaultRequest& request, FaultReply& reply) {
                    const int i = IndexOf(request);
                    gate.Arrived(request.target);
                    const qint64 half = reply.body.size() / 2;
                    if (i != Failing) {
                        reply.cut = FaultReply::Cut::Stall;  // until the server goes
                        reply.cutAt = half;
                        return;
                    }
                    // The others are in flight before this one fails.
                    EXPECT_TRUE(gate.WaitForFiles(Files, std::chrono::seconds(20)));
                    ApplyFault(row.fault, gate.Asked(request.target), reply);
                }));
            return Fetch(server, 4);
        }();
        entries_ = saved;
        EXPECT_EQ(result.outcome, row.outcome);
        if (row.outcome == ConcurrentFetch::Outcome::Failed) {
            EXPECT_TRUE(result.failureText.startsWith(entries_[Failing].path))
                << result.failureText.toStdString();
            EXPECT_TRUE(result.failureText.contains(row.reason))
                << result.failureText.toStdString();
        }
        EXPECT_EQ(recorder_.Of(Heard::Box),
                  row.box.isEmpty() ? std::vector<QString>{} : std::vector<QString>{row.box});
        EXPECT_TRUE(recorder_.Of(Heard::Done).empty());
        EXPECT_EQ(gate.Asked(Target(Failing)), row.attempts);
        for (int i = 0; i < Files; ++i) {
            EXPECT_EQ(Local(i), "old " + QByteArray::number(i)) << i;
            if (i != Failing) {
                EXPECT_EQ(gate.Asked(Target(i)), 1) << i;  // cut off, never tried again
            }
        }
        EXPECT_EQ(fetch_testing::TempFilesIn(client_), QStringList());
        EXPECT_TRUE(dialogs_.requests().empty());  // boxes go to the observer only
    }
}

// A stop of the run (the window closing) cuts every transfer off, stalled ones too, without a
// box; nothing is half-written.
TEST_F(ConcurrentFetchTest, AStopOfTheRunEndsEveryTransfer) {
    Gate gate;
    engine::StopSignal runStop;
    FaultServer server(testing_support::PublishedFolderHandler(
        server_, [&](const FaultRequest& request, FaultReply& reply) {
            gate.Arrived(request.target);
            reply.cut = FaultReply::Cut::Stall;
            reply.cutAt = reply.body.size() / 3;
        }));
    std::thread stopper([&] {
        EXPECT_TRUE(gate.WaitForFiles(Files, std::chrono::seconds(20)));
        runStop.Raise();
    });
    const ConcurrentFetch::Result result = Fetch(server, 4, runStop);
    stopper.join();
    EXPECT_EQ(result.outcome, ConcurrentFetch::Outcome::Failed);
    EXPECT_EQ(result.failureText, QString());
    EXPECT_TRUE(recorder_.Of(Heard::Box).empty());
    for (int i = 0; i < Files; ++i) {
        EXPECT_EQ(Local(i), "old " + QByteArray::number(i)) << i;
    }
    EXPECT_EQ(fetch_testing::TempFilesIn(client_), QStringList());
}

// Every transfer breaks once inside its stream and resumes from its first missing byte; the
// retry notices come and go, and the status line ends on the last entry, not on a notice.
TEST_F(ConcurrentFetchTest, EachTransferRetriesAndResumesOnItsOwn) {
    std::mutex mutex;
    std::map<int, std::vector<QByteArray>> ranges;
    FaultServer server(testing_support::PublishedFolderHandler(
        server_, [&](const FaultRequest& request, FaultReply& reply) {
            const int i = IndexOf(request);
            std::lock_guard lock(mutex);
            ranges[i].push_back(request.headers.value("range"));
            if (ranges[i].size() == 1) {
                reply.cut = FaultReply::Cut::Close;
                reply.cutAt = QFile(server_ + QString::fromLatin1(request.target)).size() / 3;
            }
        }));
    const ConcurrentFetch::Result result = Fetch(server, 3);
    ASSERT_EQ(result.outcome, ConcurrentFetch::Outcome::Delivered);
    for (int i = 0; i < Files; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Local(i), contents_[i]);
        const qint64 third = QFile(server_ + QString::fromLatin1(Target(i))).size() / 3;
        EXPECT_EQ(ranges[i], (std::vector<QByteArray>{QByteArray(),
                                                      "bytes=" + QByteArray::number(third) + '-'}));
    }
    EXPECT_EQ(recorder_.Of(Heard::Retrying).size(), static_cast<std::size_t>(Files));
    EXPECT_EQ(recorder_.Of(Heard::RetryEnded).size(), static_cast<std::size_t>(Files));
    ASSERT_FALSE(recorder_.Of(Heard::Status).empty());
    EXPECT_EQ(recorder_.Of(Heard::Status).back(), Downloading(Files - 1));
    EXPECT_EQ(fetch_testing::TempFilesIn(client_), QStringList());
}

}  // namespace
}  // namespace concurrent_testing
