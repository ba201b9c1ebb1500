// The launcher self-update against a real published `self` entry: a current launcher is left
// alone, an outdated one is replaced and its successor started (a small program that records
// where it runs), and every failure keeps a launcher that starts. Also brelmar-update, for which
// the entry is the launcher's file in its folder.

#include "engine/self_update/self_update.h"
#include "engine/list/file_list.h"
#include "engine/run/update_worker.h"
#include "engine/self_update/self_update.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "publish/publish.h"
#include "support/fake_window.h"
#include "support/fault_server.h"
#include "support/folder_snapshot.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include <curl/curl.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace engine;
using testing_support::FaultReply;
using testing_support::FaultRequest;
using testing_support::FaultServer;
using testing_support::FolderSnapshot;
using testing_support::ReadAll;
using testing_support::Snapshot;

const QString MarkerName = QStringLiteral("self-update-marker.txt");

// The new launcher: the marker program as it was built.
QByteArray NewLauncher() {
    static const QByteArray bytes = ReadAll(QStringLiteral(SELF_UPDATE_MARKER));
    return bytes;
}
// An older launcher: another digest, and it still starts (trailing bytes do not stop a program).
QByteArray OldLauncher() {
    return NewLauncher() + QByteArray("\nan older launcher\n");
}

struct Marker {
    QString folder;   // where the started program ran
    QString program;  // the file it was started from
    bool lockTaken;   // it could take the folder's update lock at once
};

// Waits for the marker that a started launcher writes in `folder` and takes it away.
std::optional<Marker> TakeMarker(const QString& folder) {
    const QString path = QDir(folder).filePath(MarkerName);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!QFileInfo::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const QList<QByteArray> lines = ReadAll(path).split('\n');
    QFile::remove(path);
    if (lines.size() < 3) {
        return std::nullopt;
    }
    return Marker{QString::fromUtf8(lines[0]), QString::fromUtf8(lines[1]),
                  lines[2] == "lock taken"};
}

class WatchingWindow : public testing_support::FakeWindow {
public:
    void LauncherReplaced() override { ++replaced; }
    int replaced = 0;
};

struct Box {
    QString text;
    QString caption;
    bool operator==(const Box&) const = default;
};
void PrintTo(const Box& box, std::ostream* out) {
    *out << '"' << box.text.toStdString() << "\" / \"" << box.caption.toStdString() << '"';
}

// A launcher folder (the current folder while the scene lives), a client folder published into
// a server folder with the launcher as its `self` entry, a server on loopback that serves it
// (whose replies a scene may rewrite) and a window whose boxes are recorded.
class Scene {
public:
    Scene() {
        EXPECT_TRUE(root_.isValid());
        launcher = QDir(root_.path()).filePath(QStringLiteral("launcher"));
        source_ = QDir(root_.path()).filePath(QStringLiteral("source"));
        served_ = QDir(root_.path()).filePath(QStringLiteral("served"));
        EXPECT_TRUE(QDir().mkpath(launcher) && QDir().mkpath(source_));
        // The canonical form, as the started program reports its folder.
        launcher = QFileInfo(launcher).canonicalFilePath();
        previousFolder_ = QDir::currentPath();
        EXPECT_TRUE(QDir::setCurrent(launcher));
    }
    ~Scene() {
        worker.reset();
        server.reset();
        QDir::setCurrent(previousFolder_);
    }

    // Publishes `content` as the launcher `listed` (the client folder's only file) and serves
    // the result. Answers the list's `self` entry as the launcher reads it.
    File Publish(const QString& listed, const QByteArray& content) {
        const QString path = QDir(source_).filePath(QString(listed).replace('\\', '/'));
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        publish::Options options;
        options.sourceDir = source_;
        options.outputDir = served_;
        options.selfPath = listed;
        options.scriptPath = QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
        publish::Publish(options);
        server = std::make_unique<FaultServer>(testing_support::PublishedFolderHandler(
            served_, [this](const FaultRequest& request, FaultReply& reply) {
                if (rewrite && request.target != "/files.xml") {
                    rewrite(reply);
                }
            }));
        const File self =
            publish_testing::ReadAcceptedList(ReadAll(QDir(served_).filePath("files.xml")))
                .selfEntry;
        EXPECT_EQ(self.path, listed);
        return self;
    }

    // Gives the list's `self` element another digest, as a list of a broken publication would.
    void BreakListedDigest() {
        const QString list = QDir(served_).filePath("files.xml");
        QByteArray xml = ReadAll(list);
        const qsizetype at = xml.indexOf("hash=\"") + 6;
        xml.replace(at, 32, QByteArray(32, '0'));
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
    }

    // Writes a file of the launcher folder with `mode` (folders made as needed).
    void Install(const QString& relative, const QByteArray& content, unsigned mode = 0750) {
        const QString path = Local(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        ASSERT_EQ(platform::SetFileMode(path, mode), 0);
    }
    QString Local(const QString& relative) const {
        return QDir(launcher).filePath(QString(relative).replace('\\', '/'));
    }

    // Settings of a launcher that runs as `running` (relative to the launcher folder).
    DownloadSettings Settings(const QString& running,
                              SelfUpdateMode mode = SelfUpdateMode::ReplaceAndRestart) {
        DownloadSettings settings = window.Settings(server->baseAddress());
        settings.launcherPath = Local(running);
        settings.selfUpdateMode = mode;
        return settings;
    }

    // Calls the self-update step on a worker thread as the run does after reading the list,
    // serving the window meanwhile.
    int UpdateLauncher(const DownloadSettings& settings, const File& entry) {
        runSettings = settings;
        runSettings.stop = &stop;
        run = std::make_unique<engine::RunContext>(runSettings, &window.taskbar);
        // Held as the run holds it from its first step.
        EXPECT_EQ(run->folderLock.TryLock(runSettings.folder),
                  platform::FolderLock::Attempt::Taken);
        int answer = 0;
        std::atomic<bool> done{false};
        std::thread step([&] {
            switch (engine::UpdateLauncher(*run, entry)) {
                case engine::SelfUpdateResult::Current:
                    answer = 0;
                    break;
                case engine::SelfUpdateResult::Replaced:
                    answer = 1;
                    break;
                case engine::SelfUpdateResult::Failed:
                    answer = -1;
                    break;
            }
            done = true;
            window.queue.Queue([] {});
        });
        window.queue.Run([&] { return done.load(); });
        step.join();
        // Let go as the run does at its end.
        lockHeldAfterStep = run->folderLock.held();
        run->folderLock.Release();
        window.queue.RunPending();
        EXPECT_EQ(window.check.offThread.load(), 0)
            << "a control was touched off the window thread";
        return answer;
    }
    // One whole update run.
    void Run(const DownloadSettings& settings) {
        worker = std::make_unique<UpdateWorker>(settings, &window.taskbar, &window.storedStamp);
        window.RunToEnd(*worker);
    }

    std::vector<Box> Boxes() const {
        std::vector<Box> boxes;
        for (const platform::DialogRequest& request : recorder.requests()) {
            boxes.push_back({request.text, request.caption});
        }
        return boxes;
    }
    std::vector<QByteArray> RequestedTargets() const {
        std::vector<QByteArray> targets;
        for (const FaultRequest& request : server->requests()) {
            targets.push_back(request.target);
        }
        return targets;
    }

    QString launcher;
    platform::DialogRecorder recorder;
    platform::ScopedDialogService boxScope{recorder};
    WatchingWindow window;
    std::unique_ptr<FaultServer> server;
    std::function<void(FaultReply&)> rewrite;  // applied to every reply but the list's
    std::unique_ptr<UpdateWorker> worker;
    // The step on its own: its settings, stop and run context.
    DownloadSettings runSettings;
    engine::StopSignal stop;
    std::unique_ptr<engine::RunContext> run;
    bool lockHeldAfterStep = false;

private:
    QTemporaryDir root_;
    QString source_;
    QString served_;
    QString previousFolder_;
};

TEST(LauncherAddress, EscapesEveryByteButUnreservedOnesAndKeepsSlashesEscaped) {
    const struct {
        const char* name;
        QString path;
        std::string tail;
    } rows[] = {
        {"plain name", QStringLiteral("launcher.exe"), "launcher.exe.bz2"},
        {"backslash folder", QStringLiteral("bin\\launcher.exe"), "bin%2Flauncher.exe.bz2"},
        {"slash folder", QStringLiteral("bin/launcher"), "bin%2Flauncher.bz2"},
        {"blank and unreserved", QStringLiteral("my launcher-1_2~.x"), "my%20launcher-1_2~.x.bz2"},
        {"non-ASCII in UTF-8", QStringLiteral("l\u00e4uncher"), "l%C3%A4uncher.bz2"},
        {"reserved characters", QStringLiteral("a+b&c%d?e#f"), "a%2Bb%26c%25d%3Fe%23f.bz2"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList tooLong;
        EXPECT_EQ(LauncherAddress(QStringLiteral("http://host/base/"), row.path, tooLong),
                  "http://host/base/" + row.tail);
        EXPECT_TRUE(tooLong.isEmpty());
    }
}

TEST(SelfUpdate, CurrentLauncherAnswersZeroAndTouchesNothing) {
    Scene scene;
    const File self = scene.Publish(QStringLiteral("launcher"), NewLauncher());
    scene.Install(QStringLiteral("launcher"), NewLauncher());
    const FolderSnapshot before = Snapshot(scene.launcher);

    EXPECT_EQ(scene.UpdateLauncher(scene.Settings(QStringLiteral("launcher")), self), 0);

    EXPECT_EQ(Snapshot(scene.launcher), before)
        << testing_support::Describe(before, Snapshot(scene.launcher)).toStdString();
    EXPECT_TRUE(scene.Boxes().empty());
    EXPECT_TRUE(scene.RequestedTargets().empty()) << "nothing is downloaded";
    EXPECT_TRUE(scene.lockHeldAfterStep) << "the run goes on holding its folder";
    EXPECT_TRUE(scene.window.status.texts.isEmpty()) << "no text is touched";
    EXPECT_EQ(scene.window.status.Tag(), 0);
    EXPECT_EQ(scene.window.replaced, 0);
}

TEST(SelfUpdate, OutdatedLauncherIsReplacedAndTheNewOneStarted) {
    const struct {
        const char* name;
        QString listed;   // P, as the list gives it
        QString running;  // the running executable, relative to the launcher folder
        QByteArray request;
        bool runningKept;
        QStringList left;  // the launcher folder's files afterwards: no ".new", no temporary
    } rows[] = {
        {"same name", "launcher", "launcher", "/launcher.bz2", true, {"launcher"}},
        {"another name", "launcher", "old-launcher", "/launcher.bz2", false, {"launcher"}},
        {"folder part, running as P",
         "bin\\launcher",
         "bin/launcher",
         "/bin%2Flauncher.bz2",
         true,
         {"bin/launcher"}},
        {"folder part, running elsewhere",
         "bin\\launcher",
         "launcher",
         "/bin%2Flauncher.bz2",
         false,
         {"bin/launcher"}},
        {"non-ASCII name",
         "l\u00e4uncher",
         "l\u00e4uncher",
         "/l%C3%A4uncher.bz2",
         true,
         {"l\u00e4uncher"}},
        // Only a copy in the launcher's folder is removed.
        {"running outside the folder",
         "launcher",
         "../elsewhere/old-launcher",
         "/launcher.bz2",
         true,
         {"launcher"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        const File self = scene.Publish(row.listed, NewLauncher());
        scene.Install(row.running, OldLauncher(), 0750);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(scene.Local(row.listed)).path()));

        EXPECT_EQ(scene.UpdateLauncher(scene.Settings(row.running), self), 1);

        EXPECT_TRUE(scene.Boxes().empty());
        EXPECT_EQ(scene.RequestedTargets(), std::vector<QByteArray>{row.request});
        const std::optional<Marker> marker = TakeMarker(scene.launcher);
        ASSERT_TRUE(marker.has_value()) << "the new launcher was not started";
        EXPECT_EQ(marker->folder, scene.launcher);
        EXPECT_EQ(marker->program, scene.Local(row.listed));
        // The old launcher still runs, but its run let go of the folder before the start.
        EXPECT_TRUE(marker->lockTaken) << "the new launcher's run would find the folder held";
        EXPECT_FALSE(scene.lockHeldAfterStep);

        const QString target = scene.Local(row.listed);
        EXPECT_EQ(ReadAll(target), NewLauncher());
        EXPECT_EQ(platform::FileMode(target), 0750u) << "the running launcher's permissions";
        EXPECT_EQ(QFileInfo::exists(scene.Local(row.running)), row.runningKept);
        EXPECT_EQ(Snapshot(scene.launcher).files.keys(), row.left);

        EXPECT_EQ(scene.window.status.Tag(), -4);
        EXPECT_EQ(scene.window.status.Text(), QStringLiteral("Downloading ") + row.listed);
        EXPECT_EQ(scene.window.replaced, 1);
        EXPECT_EQ(scene.window.replaced, 1);
        EXPECT_EQ(scene.run->handle, nullptr) << "the transfer handle is released";
    }
}

// A connection that breaks inside the launcher's stream is tried again from where it broke,
// like any large file; the launcher that arrives whole is put in place and started.
TEST(SelfUpdate, BrokenTransferIsResumedAndTheLauncherReplaced) {
    Scene scene;
    const QByteArray content = NewLauncher() + QByteArray(200000, 'x');
    const File self = scene.Publish(QStringLiteral("launcher"), content);
    scene.Install(QStringLiteral("launcher"), OldLauncher(), 0750);
    int attempts = 0;
    scene.rewrite = [&attempts](FaultReply& reply) {
        if (++attempts == 1) {
            reply.cut = FaultReply::Cut::Reset;
            reply.cutAt = reply.body.size() / 2;
        }
    };

    EXPECT_EQ(scene.UpdateLauncher(scene.Settings(QStringLiteral("launcher")), self), 1);

    EXPECT_EQ(attempts, 2);
    const std::vector<FaultRequest> requests = scene.server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].headers.value("range").startsWith("bytes="))
        << "the second attempt asks for the rest only";
    EXPECT_TRUE(scene.Boxes().empty());
    ASSERT_TRUE(TakeMarker(scene.launcher).has_value()) << "the new launcher was not started";
    EXPECT_EQ(ReadAll(scene.Local(QStringLiteral("launcher"))), content);
    EXPECT_EQ(Snapshot(scene.launcher).files.keys(), QStringList{"launcher"});
}

// A mirror or CDN that the server redirects the launcher's own file to: followed, and the new
// launcher checked and started as if it had come from the server itself.
TEST(SelfUpdate, RedirectedTransferIsFollowed) {
    Scene scene;
    const QByteArray content = NewLauncher();
    const File self = scene.Publish(QStringLiteral("launcher"), content);
    scene.Install(QStringLiteral("launcher"), OldLauncher(), 0750);
    int replies = 0;
    QByteArray published;
    scene.rewrite = [&](FaultReply& reply) {
        if (++replies == 1) {
            published = reply.body;
            reply.status = 302;
            reply.headers["Location"] = "/mirror/launcher.bz2";
            reply.body = "Moved";
        } else {
            reply.status = 200;
            reply.body = published;
        }
    };

    EXPECT_EQ(scene.UpdateLauncher(scene.Settings(QStringLiteral("launcher")), self), 1);

    const std::vector<FaultRequest> requests = scene.server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/mirror/launcher.bz2");
    EXPECT_TRUE(scene.Boxes().empty());
    ASSERT_TRUE(TakeMarker(scene.launcher).has_value()) << "the new launcher was not started";
    EXPECT_EQ(ReadAll(scene.Local(QStringLiteral("launcher"))), content);
}

TEST(SelfUpdate, FailedUpdateKeepsTheRunningLauncherAndLeavesNothingBehind) {
    const QString unable = QStringLiteral("Unable to download...");
    const struct {
        const char* name;
        QString listed;
        QString running;
        bool wrongDigest;  // the listed digest is not the published launcher's
        std::function<void(FaultReply&)> rewrite;
        std::vector<Box> boxes;  // in their order
        // A file the launcher folder holds beside the launcher; empty: none.
        QString blocker = {};
        // What the publisher published as the new launcher.
        QByteArray published = NewLauncher();
    } rows[] = {
        {"wrong digest",
         QStringLiteral("launcher"),
         QStringLiteral("launcher"),
         true,
         {},
         {{"Hashes mismatch!", "launcher"}, {"launcher", unable}}},
        {"wrong digest, another name",
         QStringLiteral("launcher"),
         QStringLiteral("old-launcher"),
         true,
         {},
         {{"Hashes mismatch!", "launcher"}, {"launcher", unable}}},
        {"folder of P cannot be made: a file has its name",
         QStringLiteral("missing\\launcher"),
         QStringLiteral("launcher"),
         false,
         {},
         {{"missing", "17"}, {"missing\\launcher", unable}},
         QStringLiteral("missing")},
        // The listed digest is right, but the file is no program here: the new launcher cannot
        // start, and the one that ran before is put back in its place.
        {"new launcher that is not a program",
         QStringLiteral("launcher"),
         QStringLiteral("launcher"),
         false,
         {},
         {{"The new launcher launcher could not be started: Exec format error. The launcher "
           "that ran before was put back.",
           "Error"}},
         {},
         QByteArray("not a program for this system\n")},
        {"new launcher in a folder that is not a program",
         QStringLiteral("bin\\launcher"),
         QStringLiteral("bin/launcher"),
         false,
         {},
         {{"The new launcher bin\\launcher could not be started: Exec format error. The "
           "launcher that ran before was put back.",
           "Error"}},
         {},
         QByteArray("not a program for this system\n")},
        {"error page instead of the file",
         QStringLiteral("launcher"),
         QStringLiteral("launcher"),
         false,
         [](FaultReply& reply) {
             reply.status = 404;
             reply.body = "<html><body>Not Found</body></html>";
         },
         {{"launcher\nHTTP 404 Not Found", unable}}},
        {"connection reset inside the stream",
         QStringLiteral("launcher"),
         QStringLiteral("launcher"),
         false,
         [](FaultReply& reply) {
             reply.cut = FaultReply::Cut::Reset;
             reply.cutAt = reply.body.size() / 2;
         },
         {{"launcher\nRecv failure: Connection reset by peer", unable}}},
        {"complete reply that ends inside the stream",
         QStringLiteral("launcher"),
         QStringLiteral("launcher"),
         false,
         [](FaultReply& reply) { reply.body.truncate(reply.body.size() / 2); },
         {{"launcher", unable}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        File self = scene.Publish(row.listed, row.published);
        if (row.wrongDigest) {
            self.hash[0] ^= 0xff;
        }
        scene.rewrite = row.rewrite;
        scene.Install(row.running, OldLauncher(), 0750);
        if (!row.blocker.isEmpty()) {
            scene.Install(row.blocker, "in the way", 0640);
        }
        const FolderSnapshot before = Snapshot(scene.launcher);

        EXPECT_EQ(scene.UpdateLauncher(scene.Settings(row.running), self), -1);

        EXPECT_EQ(scene.Boxes(), row.boxes);
        const FolderSnapshot after = Snapshot(scene.launcher);
        EXPECT_EQ(after, before) << testing_support::Describe(before, after).toStdString();
        EXPECT_EQ(scene.window.status.Tag(), 3);
        EXPECT_EQ(scene.window.status.Text(), GetText(&scene.window.texts, 3));
        EXPECT_EQ(scene.window.replaced, 0);
        EXPECT_EQ(scene.window.replaced, 0);

        // The launcher left in place still starts.
        ASSERT_EQ(platform::StartDetached(scene.Local(row.running), {}, scene.launcher), 0);
        const std::optional<Marker> marker = TakeMarker(scene.launcher);
        ASSERT_TRUE(marker.has_value());
        EXPECT_EQ(marker->program, scene.Local(row.running));
    }
}

// A whole run: the replacement ends it without the end steps and without the end-of-run
// message; a failed self-update goes to the end steps; a current launcher lets the run go on.
TEST(SelfUpdate, RunEndsSilentlyOnlyWhenTheNewLauncherTookOver) {
    const struct {
        const char* name;
        QByteArray running;
        bool brokenList;
        int replaced, finishedMessages, tag;
        bool buttonsEnabled;
    } rows[] = {
        {"outdated", OldLauncher(), false, 1, 0, -4, false},
        {"listed digest wrong", OldLauncher(), true, 0, 1, 3, true},
        {"current", NewLauncher(), false, 0, 1, 7, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        scene.Publish(QStringLiteral("launcher"), NewLauncher());
        if (row.brokenList) {
            scene.BreakListedDigest();
        }
        scene.Install(QStringLiteral("launcher"), row.running);

        scene.Run(scene.Settings(QStringLiteral("launcher")));

        EXPECT_EQ(scene.window.replaced, row.replaced);
        EXPECT_EQ(scene.window.finishedMessages, row.finishedMessages);
        EXPECT_EQ(scene.window.status.Tag(), row.tag);
        EXPECT_EQ(scene.window.startButton.Enabled(), row.buttonsEnabled);
        EXPECT_EQ(scene.window.checkButton.Enabled(), row.buttonsEnabled);
        if (row.replaced == 1) {
            ASSERT_TRUE(TakeMarker(scene.launcher).has_value());
            EXPECT_EQ(ReadAll(scene.Local(QStringLiteral("launcher"))), NewLauncher());
        } else {
            EXPECT_EQ(ReadAll(scene.Local(QStringLiteral("launcher"))), row.running);
        }
    }
}

// For brelmar-update the entry is the launcher's file in the folder: brought up to date like
// any file, nothing started, and the run goes on.
TEST(SelfUpdate, AsFileBringsTheLauncherFileUpToDateWithoutRestart) {
    const struct {
        const char* name;
        std::optional<QByteArray> installed;
        unsigned mode;  // of the installed file
        bool fetched;
        unsigned wantMode;
    } rows[] = {
        {"outdated", OldLauncher(), 0700, true, 0700},
        {"missing", std::nullopt, 0, true, 0755},
        {"current", NewLauncher(), 0700, false, 0700},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        const File self = scene.Publish(QStringLiteral("launcher"), NewLauncher());
        if (row.installed) {
            scene.Install(QStringLiteral("launcher"), *row.installed, row.mode);
        }
        // Even a running program of that name is written over directly: no ".new" here.
        EXPECT_EQ(scene.UpdateLauncher(
                      scene.Settings(QStringLiteral("launcher"), SelfUpdateMode::AsFile), self),
                  0);

        EXPECT_TRUE(scene.Boxes().empty());
        EXPECT_EQ(scene.RequestedTargets().size(), row.fetched ? 1u : 0u);
        EXPECT_EQ(ReadAll(scene.Local(QStringLiteral("launcher"))), NewLauncher());
        EXPECT_EQ(platform::FileMode(scene.Local(QStringLiteral("launcher"))), row.wantMode);
        EXPECT_EQ(Snapshot(scene.launcher).files.keys(), QStringList{"launcher"});
        EXPECT_EQ(scene.window.replaced, 0);
        EXPECT_EQ(scene.window.replaced, 0);
        EXPECT_NE(scene.run->handle, nullptr) << "the run goes on with its handle";
    }
}

TEST(SelfUpdate, BrelmarUpdateProgramUpdatesTheLauncherFileAndFinishes) {
    Scene scene;
    scene.Publish(QStringLiteral("launcher"), NewLauncher());
    scene.Install(QStringLiteral("launcher"), OldLauncher(), 0750);
    QProcess program;
    program.setWorkingDirectory(QDir::tempPath());
    program.start(QStringLiteral(BRELMAR_UPDATE_PROGRAM),
                  {"--base-address", scene.server->baseAddress(), "--game-path", "game", "--dir",
                   scene.launcher});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(ReadAll(scene.Local(QStringLiteral("launcher"))), NewLauncher());
    EXPECT_EQ(platform::FileMode(scene.Local(QStringLiteral("launcher"))), 0750u);
    EXPECT_FALSE(QFileInfo::exists(scene.Local(MarkerName))) << "brelmar-update starts nothing";
}

}  // namespace
