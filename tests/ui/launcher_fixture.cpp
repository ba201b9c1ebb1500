/*
 * Builds the world each launcher test runs in and drives the launcher inside it. SetUp() lays out
 * launcher, client and server folders under one temporary root and makes the launcher folder
 * current; Publish() and Configure() then tie them together through the real command-line tools.
 * The settings have to be in the program copy before Start() makes the windows, and
 * StartAndFinish() serves events until the update worker reports its end. TearDown() destroys the
 * windows while the dialog recorder and the folders still exist.
 */
#include "launcher_fixture.h"

#include "config/image_pack.h"
#include "controls/test_application.h"
#include "platform/resources.h"
#include "support/qt_printers.h"
#include "ui/news_view.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <atomic>
#include <memory>
#include <string>

// The web engine of this platform frees some of its objects with a sized delete of another
// type inside Chromium's own code; the sanitizer build would stop there at every news view.
extern "C" const char* __asan_default_options() {
    // The sanitizer runtime looks this function up by its name at start-up, hence the C linkage;
    // options from the environment are read after it and win.
    return "new_delete_type_mismatch=0";
}

namespace ui_test {

void EnsureApplication() {
    if (widget_test::EnsureApplication("ui_tests", ui::PrepareWebEngine)) {
        // The tests of one process close and rebuild the windows many times, so the last window
        // closing must not quit the application.
        QApplication::setQuitOnLastWindowClosed(false);
    }
}

// `ready` is asked at least once, even with a zero timeout, and once more after it held; it has to
// be repeatable and stay true.
bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        // Only pending events are handled, for at most 20 ms a round, so the deadline is looked at
        // again even under a steady stream of events.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return ready();
}

QByteArray RandomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed makes every call of one size give the same bytes.
    QRandomGenerator generator(20261220);
    // Fills whole 32-bit words, so `size` is to be a multiple of four: 10 MiB makes 2,621,440
    // words.
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

int RunProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Also true for a program that could not be started at all, since waitForFinished() then
    // answers false.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << program.toStdString()
                      << " did not end: " << process.readAll().toStdString();
        return -1;
    }
    // Reported here as well as returned, so callers that ignore the result, such as Publish(),
    // still fail the test. The failure is not fatal: the caller goes on.
    if (process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                      << process.readAll().toStdString();
    }
    return process.exitCode();
}

void StartLauncherProgram(QProcess& program, const QString& launcher, const QStringList& arguments,
                          const QString& home) {
    // The child keeps the whole environment of the test but for the two variables set below.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // Appended, not replaced, so options of the test run stay in force. The colon separates
    // options; with the variable unset the value merely begins with one.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":new_delete_type_mismatch=0"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(launcher, arguments);
}

void LauncherTest::SetUp() {
    EnsureApplication();
    ASSERT_TRUE(root_.isValid());
    launcher_ = root_.filePath(QStringLiteral("launcher"));
    client_ = root_.filePath(QStringLiteral("client"));
    serverFolder_ = root_.filePath(QStringLiteral("server"));
    ASSERT_TRUE(QDir().mkpath(launcher_) && QDir().mkpath(client_ + QStringLiteral("/game")) &&
                QDir().mkpath(client_ + QStringLiteral("/Data")));
    launcherExe_ = launcher_ + QStringLiteral("/brelmar-launcher");
    // Configure() writes into the program file itself, so each test works on its own copy of the
    // built one.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LAUNCHER), launcherExe_));
    // The game: a script that leaves a marker in its working folder.
    WriteFile(client_ + QStringLiteral("/game/client.bin"),
              "#!/bin/sh\necho started > started.txt\n");
    // WriteFile() makes a plain file; without the execute bit the script could not be run as the
    // game.
    QFile::setPermissions(
        client_ + QStringLiteral("/game/client.bin"),
        QFile::permissions(client_ + QStringLiteral("/game/client.bin")) | QFileDevice::ExeOwner);
    WriteFile(client_ + QStringLiteral("/Data/map.dat"), QByteArray(50000, 'm'));
    WriteFile(client_ + QStringLiteral("/options.ini"), "volume=7\n");

    previousFolder_ = QDir::currentPath();
    // Relative paths given to WriteFile() from here on land in the launcher folder.
    QDir::setCurrent(launcher_);
    platform::SetResourceFilePath(launcherExe_);
    boxScope_ = std::make_unique<platform::ScopedDialogService>(boxes_);
}

void LauncherTest::TearDown() {
    // The windows go first, while boxes are still recorded and the launcher copy is still the
    // resource file.
    ui::DestroyLauncherWindows();
    boxScope_.reset();
    platform::SetResourceFilePath(QString());
    // The current folder is left before `root_` is destroyed and removes the tree.
    QDir::setCurrent(previousFolder_);
}

void LauncherTest::Publish() {
    RunProgram(QStringLiteral(PUBLISH), {client_, serverFolder_});
}

void LauncherTest::Configure(const QString& base, const QString& gamePath) {
    // Can be repeated for another server, as long as it comes before the Start() that is to use
    // it.
    RunProgram(QStringLiteral(PACKSMITH),
               {QStringLiteral("settings"), launcherExe_, QStringLiteral("--base-address"), base,
                QStringLiteral("--game-path"), gamePath, QStringLiteral("--no-shortcut"),
                QStringLiteral("--news-site"), QStringLiteral("http://127.0.0.1:9")});
}

QByteArray LauncherTest::LargeFile() {
    const QByteArray large = RandomBytes(10 * 1024 * 1024);
    WriteFile(client_ + QStringLiteral("/Data/large.pak"), large);
    return large;
}

std::unique_ptr<testing_support::FaultServer> LauncherTest::ServeSlowly() {
    // Publishes by itself, so a file added by LargeFile() before this call is served too.
    Publish();
    auto slow =
        std::make_unique<testing_support::FaultServer>(testing_support::PublishedFolderHandler(
            serverFolder_,
            [](const testing_support::FaultRequest& request, testing_support::FaultReply& reply) {
                if (request.target.endsWith(".bz2")) {
                    // 10 MiB in pieces of 4096 bytes are 2560 pieces; at 2 ms each that makes
                    // about 5.1 s.
                    reply.chunk = 4096;
                    reply.pause = std::chrono::milliseconds(2);
                }
            }));
    Configure(slow->baseAddress());
    return slow;
}

std::unique_ptr<testing_support::FaultServer> LauncherTest::ServeLargeFileCutOnce() {
    // The handler outlives this function and shares the count, hence the shared pointer; each new
    // server starts again from zero.
    auto requests = std::make_shared<std::atomic<int>>(0);
    auto dropping =
        std::make_unique<testing_support::FaultServer>(testing_support::PublishedFolderHandler(
            serverFolder_, [requests](const testing_support::FaultRequest& request,
                                      testing_support::FaultReply& reply) {
                // The count is reached only for the large file, so other requests do not use up
                // the one cut.
                if (request.target.contains("large.pak") && requests->fetch_add(1) == 0) {
                    reply.cut = testing_support::FaultReply::Cut::Reset;
                    reply.cutAt = 1 << 20;
                }
            }));
    Configure(dropping->baseAddress());
    return dropping;
}

void LauncherTest::StartAndFinishReady() {
    StartAndFinish();
    std::string shown;
    for (const platform::DialogRequest& box : boxes_.requests()) {
        shown += (box.caption + QStringLiteral(": ") + box.text).toStdString() + "\n";
    }
    ASSERT_TRUE(ui::ControlsWindow->startButton->isEnabled())
        << "status: " << ui::ControlsWindow->statusLabel->text().toStdString() << "\nboxes:\n"
        << shown;
}

void LauncherTest::ExpectGameStarted() {
    // The script writes to its working folder, so finding the marker here also shows where the
    // game was started.
    const QString marker = launcher_ + QStringLiteral("/started.txt");
    // The script creates its marker, then writes it: wait for the whole line.
    EXPECT_TRUE(WaitFor([&] { return ReadFile(marker) == "started\n"; }, std::chrono::seconds(10)))
        << ReadFile(marker).toStdString();
}

void LauncherTest::CopyClientToLauncher() {
    for (const QString& path : {QStringLiteral("game/client.bin"), QStringLiteral("Data/map.dat"),
                                QStringLiteral("options.ini")}) {
        QDir().mkpath(QFileInfo(launcher_ + QLatin1Char('/') + path).path());
        // QFile::copy() does not overwrite, so this works once per launcher folder.
        ASSERT_TRUE(
            QFile::copy(client_ + QLatin1Char('/') + path, launcher_ + QLatin1Char('/') + path));
    }
}

void LauncherTest::WriteFile(const QString& path, const QByteArray& content) {
    // An existing file is emptied first; the folder must exist. The content is flushed when `file`
    // goes out of scope.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

QByteArray LauncherTest::ReadFile(const QString& path) const {
    QFile file(path);
    // A missing file and an empty one give the same answer.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void LauncherTest::Start() {
    ui::CreateLauncherWindows();
    ASSERT_NE(ui::ArtworkWindow, nullptr);
    ASSERT_NE(ui::ControlsWindow, nullptr);
}

bool LauncherTest::RunFinished() const {
    // False as well while there is no window or no worker, so it can be polled at any time.
    return ui::ControlsWindow != nullptr && ui::ControlsWindow->updateWorker &&
           ui::ControlsWindow->updateWorker->finished();
}

void LauncherTest::StartAndFinish() {
    Start();
    ASSERT_TRUE(WaitFor([this] { return RunFinished(); }));
    // Delivers what the end of the run left in the event queue, so the window shows its final
    // state.
    QCoreApplication::processEvents();
}

QImage LauncherTest::PackImage(int id) const {
    return ui::ControlsWindow->pack.Image(id);
}

}  // namespace ui_test
