// A run asked to stop in each of its phases ends soon after, without a box and without leaving
// a temporary file: the stop reaches the list transfer, the checking threads, a single
// transfer, a bulk reply, transfers side by side and the commits.

#include "support/fetch_fixture.h"
#include "support/publish_fixture.h"
#include "support/worker_fixture.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <chrono>
#include <functional>

namespace {

using testing_support::FaultReply;
using testing_support::FaultRequest;
using testing_support::FaultServer;
using Clock = std::chrono::steady_clock;

constexpr int SmallFiles = 300;
// Written with forward slashes as in the folder; the list has the same paths with backslashes,
// which is why DeclareSize below is given the other form.
const QString Big1 = QStringLiteral("Data/big1.bin");
const QString Big2 = QStringLiteral("Data/big2.bin");

// Hears the run and raises its stop at the first event `when` picks; notes the moment.
class StopAt : public engine::RunObserver {
public:
    std::function<bool(const QString& event, const QString& detail)> when;
    // Not owned. The worker takes its settings, observer included, when it is built, so this can
    // only be set afterwards, and it must be set before Start.
    engine::UpdateWorker* worker = nullptr;
    // Atomic because events may come from the run's threads while the test's thread reads it. It
    // is set after the moment is stored, so whoever sees true also finds the time.
    std::atomic<bool> stopped{false};
    // The clock's tick count, since a plain number fits an atomic; the test turns it back into a
    // time point.
    std::atomic<Clock::rep> at{0};

    void StatusChanged(std::optional<int>, const QString& text) override { Maybe("status", text); }
    void CheckingProgress(std::size_t checked, std::size_t total) override {
        // Only counts strictly inside the check pass: with a total of 302, 1 to 301 do, while 0
        // and 302 do not. The stop thus comes with files still to check.
        if (checked > 0 && checked < total) {
            Maybe("checking", {});
        }
    }
    void FileStarted(const engine::File& entry, bool) override { Maybe("started", entry.path); }
    void FileDone(const engine::File& entry) override { Maybe("done", entry.path); }

private:
    void Maybe(const QString& event, const QString& detail) {
        // Once stopped is set, `when` is not asked again, so later events neither move the moment
        // nor repeat the request. The time is taken before RequestStop, so the measured span
        // includes the request itself.
        if (!stopped.load() && when && when(event, detail)) {
            at.store(Clock::now().time_since_epoch().count());
            stopped.store(true);
            worker->RequestStop();
        }
    }
};

// One row of the test. Rows leave out trailing members they do not need, and those keep the
// defaults below.
struct Phase {
    const char* name;
    // Where the stop comes.
    std::function<bool(const QString& event, const QString& detail)> when;
    // What the server does to a reply.
    std::function<void(const FaultRequest&, FaultReply&)> rewrite;
    int connections = 1;
    bool fullCheck = false;
    bool mayFinish = false;  // the run may be done before it sees the stop
};

bool IsGetOf(const FaultRequest& request, const QString& path) {
    // Published files are requested under their path plus ".bz2": "Data/big1.bin" matches only
    // "/Data/big1.bin.bz2".
    return request.method == "GET" && request.target == "/" + path.toUtf8() + ".bz2";
}

// Holds the reply up after the given number of bytes, so the run is still inside that transfer
// when the stop comes.
void Stall(FaultReply& reply, qint64 after) {
    reply.cut = FaultReply::Cut::Stall;
    reply.cutAt = after;
}

class StopTest : public testing_support::WorkerTest {};

TEST_F(StopTest, ARunStoppedInAnyPhaseEndsAtOnceAndLeavesNothing) {
    publish_testing::PublishFolders folders;
    for (int i = 0; i < SmallFiles; ++i) {
        // The index is the seed, which gives each small file its own content; the large files use
        // seeds outside that range.
        folders.Write(QStringLiteral("Data/s%1.txt").arg(i),
                      publish_testing::RandomBytes(3000, static_cast<unsigned>(i)));
    }
    folders.Write(Big1, publish_testing::RandomBytes(400000, 1001));
    folders.Write(Big2, publish_testing::RandomBytes(400000, 1002));
    folders.Publish();

    // Changes only the list's reply. The two files really have 400000 bytes, but the larger
    // declared size has them fetched by requests of their own and not in bulk.
    const auto declareLarge = [](const FaultRequest& request, FaultReply& reply) {
        if (fetch_testing::IsList(request)) {
            fetch_testing::DeclareSize(reply.body, QStringLiteral("Data\\big1.bin"), 9437185);
            fetch_testing::DeclareSize(reply.body, QStringLiteral("Data\\big2.bin"), 9437185);
        }
    };
    const Phase phases[] = {
        {"list", [](const QString& event, const QString&) { return event == "status"; },
         [](const FaultRequest& request, FaultReply& reply) {
             if (fetch_testing::IsList(request)) {
                 Stall(reply, 10);
             }
         }},
        {"check", [](const QString& event, const QString&) { return event == "checking"; },
         declareLarge, 1, true},
        {"single",
         [](const QString& event, const QString& path) {
             return event == "started" && path.endsWith(QStringLiteral("big1.bin"));
         },
         [&](const FaultRequest& request, FaultReply& reply) {
             // A phase has a single rewrite function, so one that stalls a reply must also declare
             // the sizes itself.
             declareLarge(request, reply);
             if (IsGetOf(request, Big1)) {
                 Stall(reply, 1000);
             }
         }},
        {"bulk",
         [](const QString& event, const QString& path) {
             return event == "started" && path.endsWith(QStringLiteral(".txt"));
         },
         [&](const FaultRequest& request, FaultReply& reply) {
             declareLarge(request, reply);
             if (request.method == "POST") {
                 Stall(reply, 5000);
             }
         }},
        {"concurrent",
         [](const QString& event, const QString& path) {
             return event == "started" && path.endsWith(QStringLiteral(".bin"));
         },
         [&](const FaultRequest& request, FaultReply& reply) {
             declareLarge(request, reply);
             // Both large transfers stall, so with four connections two of them are open when the
             // stop arrives.
             if (IsGetOf(request, Big1) || IsGetOf(request, Big2)) {
                 Stall(reply, 1000);
             }
         },
         4},
        {"commit", [](const QString& event, const QString&) { return event == "done"; },
         declareLarge, 4, false, true},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        // A folder with old copies of every file, so that the check has work and nothing new
        // may stand at a target unless it is whole.
        for (int i = 0; i < SmallFiles; ++i) {
            // Written again for every phase, because an earlier one may already have put new files
            // in place.
            WriteLocal(QStringLiteral("Data/s%1.txt").arg(i), "old");
        }
        QFile::remove(launcher + QLatin1Char('/') + Big1);  // a row before may have fetched them
        QFile::remove(launcher + QLatin1Char('/') + Big2);
        FaultServer faults(
            testing_support::PublishedFolderHandler(folders.OutputPath(), phase.rewrite));
        // Declared before the worker, so it is destroyed after it and outlives the run that
        // reports to it.
        StopAt stopAt;
        stopAt.when = phase.when;
        engine::DownloadSettings settings = window->Settings(faults.baseAddress(), phase.fullCheck);
        settings.connections = phase.connections;
        settings.observer = &stopAt;
        // The boxes add up over the phases, so each phase compares with the count before its own
        // run.
        const std::size_t boxesBefore = boxes.requests().size();
        engine::UpdateWorker run(settings, &window->taskbar, &window->storedStamp);
        stopAt.worker = &run;
        run.Start();
        run.WaitForEnd();
        const Clock::time_point ended = Clock::now();

        // Only the commit phase may end as UpToDate, when the run finishes before it sees the
        // stop. For the others, that outcome goes through the checks below and fails.
        if (!phase.mayFinish || run.outcome() != engine::RunOutcome::UpToDate) {
            // Comes before the time check, because without a stop the stored moment is still 0 and
            // the span would mean nothing.
            ASSERT_TRUE(stopAt.stopped.load())
                << "the run never reached its stop; outcome " << static_cast<int>(run.outcome())
                << " boxes " << boxes.requests().size()
                << (boxes.requests().empty() ? std::string()
                                             : boxes.requests().back().text.toStdString());
            EXPECT_EQ(run.outcome(), engine::RunOutcome::Stopped);
            EXPECT_LT(ended - Clock::time_point(Clock::duration(stopAt.at.load())),
                      std::chrono::seconds(2));
        }
        ASSERT_EQ(boxes.requests().size(), boxesBefore)
            << boxes.requests().back().text.toStdString();
        // Checked whichever way the run ended, so a commit phase that finished must leave no
        // temporary file either.
        EXPECT_EQ(fetch_testing::TempFilesIn(launcher), QStringList());
        window = std::make_unique<testing_support::FakeWindow>();
    }
}

}  // namespace
