#pragma once
// A launcher folder for one test: a copy of brelmar-launcher whose settings packsmith points at
// the test's server (no desktop shortcut, news from a closed local port), made the resource file
// the window reads and the current folder; a published server folder of a small
// client; recorded boxes. The windows are made by Start() and destroyed with the fixture.

#include "platform/dialogs.h"
#include "support/fault_server.h"
#include "ui/main_window.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace ui_test {

// The application object for the whole test program (web engine readied first).
void EnsureApplication();

// Serves the event loop until `ready` or `timeout`; answers `ready()`.
bool WaitFor(const std::function<bool()>& ready,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Bytes that do not compress, so their transfer takes as long as their size says.
QByteArray RandomBytes(qsizetype size);

// Runs a program to its end; answers its exit code (-1 when it crashed or timed out) and
// fails the test with its output otherwise.
int RunProgram(const QString& program, const QStringList& arguments);

// Starts a copy of brelmar-launcher as a program of its own, with `home` as its home folder
// (for its desktop entry) and the web engine's known sanitizer report turned off.
void StartLauncherProgram(QProcess& program, const QString& launcher, const QStringList& arguments,
                          const QString& home);

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes `client` into `server` (brelmar-publish).
    void Publish();
    // Points the launcher copy at `base` with game path `gamePath`.
    void Configure(const QString& base,
                   const QString& gamePath = QStringLiteral("game/client.bin"));
    // Copies the client folder into the launcher folder (a current client).
    void CopyClientToLauncher();
    void WriteFile(const QString& path, const QByteArray& content);
    QByteArray ReadFile(const QString& path) const;
    // Adds Data/large.pak, 10 MiB that do not compress (fetched on its own, not in bulk), to
    // the client and answers its content.
    QByteArray LargeFile();
    // Publishes the client and serves it with every compressed file sent slowly (about 5 s
    // for 10 MiB), the launcher pointed at it.
    std::unique_ptr<testing_support::FaultServer> ServeSlowly();
    // Serves the published folder with the first transfer of Data/large.pak reset after 1 MiB
    // (the second one completes), the launcher pointed at it.
    std::unique_ptr<testing_support::FaultServer> ServeLargeFileCutOnce();
    // Waits until the game script wrote its whole marker line into the launcher folder;
    // fails the test with what it holds otherwise.
    void ExpectGameStarted();
    // Creates both windows as the program does.
    void Start();
    // Start(), then waits until the first run has ended.
    void StartAndFinish();
    // StartAndFinish(), then asserts that the run left Start enabled; fails with the status
    // line and every box shown otherwise.
    void StartAndFinishReady();
    bool RunFinished() const;
    // The pack image `id` of the controls window.
    QImage PackImage(int id) const;

    QTemporaryDir root_;
    QString launcher_;      // the launcher's folder and the current folder
    QString launcherExe_;   // the copy of brelmar-launcher
    QString client_;        // the game's client folder, as published
    QString serverFolder_;  // the published server folder
    platform::DialogRecorder boxes_;
    std::unique_ptr<platform::ScopedDialogService> boxScope_;
    QString previousFolder_;
};

}  // namespace ui_test
