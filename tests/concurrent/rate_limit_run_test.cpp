// The player's rate limit over whole runs of brelmar-update against the fault server: four large
// files on four connections together keep to the limit, measured by the bytes the server hands
// to the network over time; a limit far below the default minimum average rate does not fail
// the run; the limit comes from the option, BRELMAR_LIMIT_RATE and the preferences file in
// that order.

#include "support/fetch_fixture.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace fetch_testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int Large = 4;
constexpr qint64 LargeSize = 7 << 19;  // 3.5 MiB  // random: bzip2 leaves it as large
constexpr double Limit = 2 << 20;      // --limit-rate 2M

QString LargePath(int i) {
    return QStringLiteral("Data/l%1.bin").arg(i);
}

bool IsLarge(const FaultRequest& request) {
    return request.method == "GET" && request.target.startsWith("/Data/l");
}

// The server's body bytes counted every 50 ms from a thread of its own while it lives.
class ByteSampler {
public:
    struct Sample {
        double seconds;
        qint64 bytes;
    };
    explicit ByteSampler(const FaultServer& server)
        : thread_([this, &server] {
              const Clock::time_point start = Clock::now();
              while (!done_.load()) {
                  const std::chrono::duration<double> at = Clock::now() - start;
                  samples_.push_back({at.count(), server.bodyBytesSent()});
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    std::vector<Sample> Stop() {
        done_.store(true);
        thread_.join();
        return samples_;
    }

private:
    std::atomic<bool> done_{false};
    std::vector<Sample> samples_;
    std::thread thread_;
};

class RateLimitRunTest : public FetchTest {
protected:
    void WriteLargeClient(qint64 size, int count = Large) {
        WriteFile(source_, QStringLiteral("bin/game"), "game");
        for (int i = 1; i <= count; ++i) {
            WriteFile(source_, LargePath(i), RandomBytes(size, i));
        }
        Publish();
    }
    // The list declares each large file above the single-fetch threshold, so each goes on a
    // connection of its own; replies go out in small pieces, so the server's count follows
    // what the client reads rather than jumping by a megabyte.
    FaultServer::Handler LargeFilesHandler(int count = Large) {
        firstLarge_.store(Clock::time_point::max().time_since_epoch().count());
        return PublishedFolderHandler(
            server_, [this, count](const FaultRequest& request, FaultReply& reply) {
                if (IsList(request)) {
                    for (int i = 1; i <= count; ++i) {
                        DeclareSize(reply.body, QString(LargePath(i)).replace('/', '\\'), 9437185);
                    }
                }
                if (IsLarge(request)) {
                    const auto now = Clock::now().time_since_epoch().count();
                    auto first = firstLarge_.load();
                    while (now < first && !firstLarge_.compare_exchange_weak(first, now)) {
                    }
                    reply.chunk = 16384;
                    reply.sendBuffer = 65536;
                }
            });
    }
    // When the first large file was asked for: the fetch began.
    Clock::time_point FetchBegan() const {
        return Clock::time_point(Clock::duration(firstLarge_.load()));
    }
    std::atomic<Clock::rep> firstLarge_{0};

    void WritePreferences(const QByteArray& text) {
        WriteFile(root_.filePath(QStringLiteral("config")), QStringLiteral("brelmar/launcher.conf"),
                  text);
    }
};

// Four large files over four connections at --limit-rate 2M: the limit is a ceiling for the run
// as a whole (10 % over at most) and for every 2 s of its steady part (15 %), and the run is not
// held far below it (half of it at least: a client kept off the processor on a busy machine
// loses time the limit does not make up, so how steadily it keeps to the limit is measured on a
// quiet machine, not here). The first 1.5 s and the last half second
// are left out of the windows: the kernel's socket buffers (about 1.5 MB here, server and
// client together) fill at the start and drain at the end without the client reading.
TEST_F(RateLimitRunTest, FourConnectionsTogetherKeepToTheLimit) {
    WriteLargeClient(LargeSize);
    FaultServer server(LargeFilesHandler());
    ByteSampler sampler(server);
    QElapsedTimer run;
    run.start();
    const RunResult r =
        Update(server.baseAddress(), {QStringLiteral("--connections"), QStringLiteral("4"),
                                      QStringLiteral("--limit-rate"), QStringLiteral("2M")});
    const double runSeconds = static_cast<double>(run.nsecsElapsed()) / 1e9;
    const std::vector<ByteSampler::Sample> samples = sampler.Stop();
    ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(LauncherFiles(), Snapshot(source_));

    const double total = static_cast<double>(server.bodyBytesSent());
    ASSERT_GT(total, Large * LargeSize);
    const double average = total / runSeconds;
    EXPECT_LE(average, Limit * 1.1) << runSeconds << " s";
    EXPECT_GE(average, Limit * 0.5) << runSeconds << " s";

    // The steady part: from the first byte plus 1.5 s to the last byte less half a second.
    double first = -1, last = -1;
    for (const auto& s : samples) {
        if (first < 0 && s.bytes > 0) {
            first = s.seconds;
        }
        if (last < 0 && s.bytes == samples.back().bytes) {
            last = s.seconds;
        }
    }
    ASSERT_GE(first, 0);
    const auto bytesAt = [&](double seconds) {
        qint64 bytes = 0;
        for (const auto& s : samples) {
            if (s.seconds <= seconds) {
                bytes = s.bytes;
            }
        }
        return static_cast<double>(bytes);
    };
    int windows = 0;
    for (double from = first + 1.5; from + 2.0 <= last - 0.5; from += 0.5) {
        SCOPED_TRACE(testing::Message() << "window from " << from << " s");
        EXPECT_LE((bytesAt(from + 2.0) - bytesAt(from)) / 2.0, Limit * 1.15);
        ++windows;
    }
    EXPECT_GE(windows, 3);
}

// 2K shared by eight transfers, 256 bytes a second each, is far below the default minimum
// average rate (1024 bytes a second on each): the limit holds the transfers back, and the time
// held does not count against them, so the run ends well. Spans of 2 s instead of 60 let the
// rule judge within the run.
TEST_F(RateLimitRunTest, LowLimitDoesNotTripTheMinimumRate) {
    constexpr int Transfers = 8;
    WriteLargeClient(1200, Transfers);
    FaultServer server(LargeFilesHandler(Transfers));
    const RunResult r =
        Update(server.baseAddress(), {QStringLiteral("--limit-rate"), QStringLiteral("2K"),
                                      QStringLiteral("--connections"), QString::number(Transfers),
                                      QStringLiteral("--rate-seconds"), QStringLiteral("2"),
                                      QStringLiteral("--retry-delays"), QStringLiteral("none")});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(LauncherFiles(), Snapshot(source_));
    EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
}

// Where the limit comes from: the preferences file, BRELMAR_LIMIT_RATE over it, the option over
// both; a file outside XDG_CONFIG_HOME is not read. Each row's limit is 8 times the others', so
// the rate of the fetch (from the first large file asked for to the run's end) tells which one
// held (within 20 %: these fetches are short).
TEST_F(RateLimitRunTest, OptionOverVariableOverPreferencesFile) {
    WriteLargeClient(400000);
    struct Row {
        const char* name;
        QByteArray file;
        QString variable;
        QStringList options;
        bool elsewhere;  // the file lies in another folder than XDG_CONFIG_HOME names
        double expected;
    };
    const Row rows[] = {
        {"file", "# the player's\nlimit-rate = 512K\n", {}, {}, false, 512 << 10},
        {"variable over file", "limit-rate = 64K\n", "512k", {}, false, 512 << 10},
        {"option over both",
         "limit-rate = 64K\n",
         "64K",
         {QStringLiteral("--limit-rate"), QStringLiteral("512K")},
         false,
         512 << 10},
        {"file elsewhere",
         "limit-rate = 64K\n",
         {},
         {QStringLiteral("--limit-rate"), QStringLiteral("4M")},
         true,
         4 << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(launcher_).removeRecursively() && QDir().mkpath(launcher_));
        WritePreferences(row.file);
        environment_.insert(
            QStringLiteral("XDG_CONFIG_HOME"),
            root_.filePath(row.elsewhere ? QStringLiteral("other") : QStringLiteral("config")));
        if (row.variable.isEmpty()) {
            environment_.remove(QStringLiteral("BRELMAR_LIMIT_RATE"));
        } else {
            environment_.insert(QStringLiteral("BRELMAR_LIMIT_RATE"), row.variable);
        }
        FaultServer server(LargeFilesHandler());
        const RunResult r = Update(server.baseAddress(), row.options);
        const double seconds = std::chrono::duration<double>(Clock::now() - FetchBegan()).count();
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.err, QString());
        const double rate = static_cast<double>(server.bodyBytesSent()) / seconds;
        if (row.expected < (1 << 20)) {
            EXPECT_LE(rate, row.expected * 1.2) << seconds << " s";
            EXPECT_GE(rate, row.expected * 0.5) << seconds << " s";
        } else {
            // 4M: the whole fetch takes under half a second, so only "far above 64K" shows.
            EXPECT_GT(rate, 8 * 64 << 10) << seconds << " s";
        }
    }
}

}  // namespace
}  // namespace fetch_testing
