// Several runs on one client folder: two brelmar-updates and a run of the launcher's kind,
// started together, keep apart (one does the work, the others end with their box and exit
// status 2, and the folder ends whole); a brelmar-update killed while it holds the folder
// blocks no later run.

#include "platform/dialogs.h"
#include "platform/folder_lock.h"
#include "support/fake_window.h"
#include "support/fetch_fixture.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fetch_testing {
namespace {

using namespace std::chrono_literals;

void WriteClient(const QString& folder) {
    WriteFile(folder, QStringLiteral("bin/game"), "game");
    WriteFile(folder, QStringLiteral("Data/large.bin"), RandomBytes(300000, 3));
    for (int i = 0; i < 20; ++i) {
        WriteFile(folder, QStringLiteral("Data/Small/s%1.bin").arg(i), RandomBytes(5000, 10 + i));
    }
}

// Counts the runs that have ended, and lets the server hold its file replies until enough
// have.
struct Ended {
    std::mutex mutex;
    std::condition_variable wake;
    int count = 0;
    void Add() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        wake.notify_all();
    }
    void WaitFor(int runs) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, 60s, [&] { return count >= runs; });
    }
};

struct Participant {
    const char* name;
    int langId;
    bool inProcess;  // a run of the launcher's kind in this process, else a brelmar-update
    const char* busyText;
    int exitCode = -1;           // the in-process run's outcome as brelmar-update would exit
    QString out = {}, err = {};  // the in-process run's boxes go to `err` as "caption: text"
};

class SharedFolderTest : public FetchTest {};

TEST_F(SharedFolderTest, OneOfThreeRunsStartedTogetherDoesTheWork) {
    WriteClient(source_);
    Publish();
    Ended ended;
    // Every file reply waits until the two runs that lose have ended: the one that does the
    // work holds the folder all that time, whoever it is.
    FaultServer server(
        PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply&) {
            if (!IsList(request)) {
                ended.WaitFor(2);
            }
        }));
    Participant runs[] = {
        {"brelmar-update in English", engine::LanguageEnglish, false,
         "Error: Another update of this folder is running"},
        {"brelmar-update in Portuguese", engine::LanguagePortuguese, false,
         "Error: Outra atualização desta pasta está em andamento"},
        {"the launcher's run in Spanish", engine::LanguageSpanish, true,
         "Error: Otra actualización de esta carpeta está en curso"},
    };
    platform::DialogRecorder boxes;
    platform::ScopedDialogService boxScope(boxes);
    std::vector<std::jthread> threads;
    for (Participant& run : runs) {
        threads.emplace_back([&] {
            if (run.inProcess) {
                testing_support::FakeWindow window(run.langId);
                engine::DownloadSettings settings =
                    window.Settings(server.baseAddress(), false, QStringLiteral("bin\\game"));
                settings.folder = launcher_;
                engine::UpdateWorker worker(settings, &window.taskbar, &window.storedStamp);
                window.RunToEnd(worker);
                run.exitCode = engine::IsCurrent(worker.outcome()) ? 0 : 2;
                for (const platform::DialogRequest& box : boxes.requests()) {
                    run.err += box.caption + QStringLiteral(": ") + box.text + QLatin1Char('\n');
                }
            } else {
                const RunResult r = Update(server.baseAddress(),
                                           {QStringLiteral("--lang"), QString::number(run.langId)});
                run.exitCode = r.exitCode;
                run.out = r.out;
                run.err = r.err;
            }
            if (run.exitCode != 0) {
                ended.Add();
            }
        });
    }
    threads.clear();  // joins

    int worked = 0;
    for (const Participant& run : runs) {
        SCOPED_TRACE(run.name);
        if (run.exitCode == 0) {
            ++worked;
            EXPECT_EQ(run.err, QString());
            continue;
        }
        EXPECT_EQ(run.exitCode, 2) << run.out.toStdString();
        EXPECT_EQ(run.err, QString::fromUtf8(run.busyText) + QLatin1Char('\n'));
    }
    EXPECT_EQ(worked, 1);
    int lists = 0;
    for (const FaultRequest& request : server.requests()) {
        lists += IsList(request) ? 1 : 0;
    }
    EXPECT_EQ(lists, 1) << "the runs that lost asked for nothing";
    EXPECT_EQ(LauncherFiles(), Snapshot(source_))
        << Describe(Snapshot(source_), LauncherFiles()).toStdString();
    EXPECT_EQ(DataFile().size(), 8);
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
}

// Killed while it holds the folder, a run leaves its lock file but no lock: the next run ends
// up to date and takes the file away.
TEST_F(SharedFolderTest, AKilledHolderDoesNotBlockTheNextRun) {
    WriteClient(source_);
    Publish();
    std::atomic<bool> asked{false};
    FaultServer stalling(
        PublishedFolderHandler(server_, [&](const FaultRequest& request, FaultReply& reply) {
            if (!IsList(request)) {
                asked = true;
                reply.cut = FaultReply::Cut::Stall;
                reply.cutAt = reply.body.size() / 2;
            }
        }));
    QProcess holder;
    holder.start(
        QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"),
        {QStringLiteral("--base-address"), stalling.baseAddress(), QStringLiteral("--game-path"),
         QStringLiteral("bin\\game"), QStringLiteral("--dir"), launcher_});
    ASSERT_TRUE(holder.waitForStarted());
    for (int i = 0; i < 3000 && !asked; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(asked) << "the run never came to its files";
    holder.kill();  // SIGKILL, mid-fetch
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_TRUE(QFileInfo::exists(QDir(launcher_).filePath(platform::FolderLock::FileName)));

    FaultServer server(PublishedFolderHandler(server_));
    const RunResult r = Update(server.baseAddress());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
    EXPECT_EQ(LauncherFiles(), Snapshot(source_))
        << Describe(Snapshot(source_), LauncherFiles()).toStdString();
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
}

}  // namespace
}  // namespace fetch_testing
