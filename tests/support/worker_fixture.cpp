/*
 * Sets up a launcher folder, a server folder and a fake window, and drives either a whole update
 * worker or just the check step against them. The test's thread plays the window thread: it serves
 * the window's queue while the work runs elsewhere. RecordingFetch takes the place of the download
 * and keeps what it was handed, so tests can look at the check's result.
 */
#include "support/worker_fixture.h"

#include "engine/run/check_step.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace testing_support {

QByteArray ListXml(const std::vector<ListEntry>& entries) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n";
    for (const ListEntry& e : entries) {
        const QString unpacked = e.unpackedSizeListed
                                     ? QStringLiteral(" unpacked-size=\"%1\"").arg(e.content.size())
                                     : QString();
        // The sizes are decimal but the time stamp is hexadecimal: 26 is written as "1a". Paths go
        // in unescaped, so they must not hold characters that XML reserves.
        xml += QStringLiteral("<%1 path=\"%2\" hash=\"%3\" size=\"%4\" timestamp=\"%5\"%6%7/>\n")
                   .arg(e.critical ? QStringLiteral("critical") : QStringLiteral("file"), e.path,
                        QString::fromLatin1(
                            QCryptographicHash::hash(e.content, QCryptographicHash::Md5).toHex()))
                   .arg(e.content.size())
                   .arg(QString::number(e.timestamp, 16),
                        e.once ? QStringLiteral(" once=\"\"") : QString(), unpacked)
                   .toUtf8();
    }
    return xml + "</files>\n";
}

engine::FetchStepCall RecordingFetch::Step() {
    // The step keeps a pointer to this object, which must stay in place for as long as the worker
    // may call it.
    return [this](engine::RunContext& run, std::vector<engine::File>& files,
                  std::int64_t totalBytes) {
        fetchCalled = true;
        // A copy, so the caller's list is left as it was.
        handed = files;
        handedBytes = totalBytes;
        run.SetStatus(files.empty() ? engine::Text::NothingToFetch : engine::Text::UpToDate);
        run.Apply();
        return files.empty() ? engine::RunOutcome::NothingToFetch : engine::RunOutcome::UpToDate;
    };
}

void WorkerTest::SetUp() {
    ASSERT_TRUE(root.isValid());
    launcher = root.filePath(QStringLiteral("launcher"));
    server = root.filePath(QStringLiteral("server"));
    ASSERT_TRUE(QDir().mkpath(launcher) && QDir().mkpath(server));
    // Kept for TearDown, which has to leave the launcher folder before `root` removes it.
    previousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(launcher));
    boxScope = std::make_unique<platform::ScopedDialogService>(boxes);
    window = std::make_unique<FakeWindow>();
}

void WorkerTest::TearDown() {
    // The worker goes first because it holds pointers into the window, and the dialog scope goes
    // before the recorder it was given.
    worker.reset();
    boxScope.reset();
    QDir::setCurrent(previousFolder);
}

void WorkerTest::WriteLocal(const QString& path, const QByteArray& content) {
    // Lists may spell paths with backslashes: `bin\data.dat` lands in bin/data.dat below the
    // launcher folder. The copy is needed because replace() edits in place.
    const QString full = launcher + QLatin1Char('/') + QString(path).replace('\\', '/');
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void WorkerTest::Run(const QString& base, bool fullCheck, int checkers) {
    // Cleared first, so a second run in one test does not see the first one's files. The object
    // stays at the same address for the step made below.
    fetch = RecordingFetch();
    engine::DownloadSettings settings = window->Settings(base, fullCheck);
    settings.checkingThreads = checkers;
    worker = std::make_unique<engine::UpdateWorker>(settings, &window->taskbar,
                                                    &window->storedStamp, fetch.Step());
    window->RunToEnd(*worker);
    EXPECT_EQ(window->check.offThread.load(), 0) << "a control was touched off the window thread";
    EXPECT_EQ(window->finishedMessages, 1);
}

void WorkerTest::Check(std::vector<engine::File>& files, bool quick, std::int64_t storedStamp,
                       int threads) {
    engine::DownloadSettings settings = window->Settings(QStringLiteral("http://127.0.0.1:1/"));
    settings.checkingThreads = threads;
    engine::StopSignal stop;
    settings.stop = &stop;
    engine::RunContext run(settings, &window->taskbar);
    std::atomic<bool> done{false};
    std::thread check([&] {
        engine::CheckResult checked =
            engine::CheckLocalFiles(run, std::move(files), quick, storedStamp);
        files = std::move(checked.files);
        checkedBytes = checked.totalBytes;
        // Set after the results are stored and before the empty task is queued; the other way
        // round, the loop could handle that task, still find done false and wait on.
        done = true;
        window->queue.Queue([] {});
    });
    window->queue.Run([&] { return done.load(); });
    check.join();
    // Handles what the check queued last while `run` and `settings` still exist.
    window->queue.RunPending();
}

}  // namespace testing_support
