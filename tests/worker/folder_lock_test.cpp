// One run per client folder: the folder's lock excludes a second holder (in this process too),
// goes with its file when let go, and is not held up by a file a dead holder left; a run that
// finds the folder held waits, then ends with its box in the window's language and touches
// neither the server nor the folder; a stop ends the wait; the launcher's start sweep leaves a
// held folder's temporary files alone.

#include "platform/folder_lock.h"
#include "engine/run/folder_lock_step.h"
#include "engine/run/stale_temp_files.h"
#include "support/fault_server.h"
#include "support/folder_snapshot.h"
#include "support/worker_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using platform::FolderLock;
using namespace std::chrono_literals;

QString LockPath(const QString& folder) {
    return QDir(folder).filePath(FolderLock::FileName);
}

TEST(FolderLock, ExcludesASecondHolderAndGoesWithItsFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    FolderLock first, second;
    ASSERT_EQ(first.TryLock(folder.path()), FolderLock::Attempt::Taken);
    EXPECT_TRUE(QFileInfo::exists(LockPath(folder.path())));
    EXPECT_EQ(first.TryLock(folder.path()), FolderLock::Attempt::Taken) << "held already";
    EXPECT_EQ(second.TryLock(folder.path()), FolderLock::Attempt::Busy);
    EXPECT_FALSE(second.held());

    first.Release();
    EXPECT_FALSE(first.held());
    EXPECT_FALSE(QFileInfo::exists(LockPath(folder.path()))) << "no lock file stays behind";
    ASSERT_EQ(second.TryLock(folder.path()), FolderLock::Attempt::Taken);

    // A move hands the lock on; the moved-from object lets go of nothing.
    FolderLock moved = std::move(second);
    EXPECT_TRUE(moved.held());
    second.Release();
    EXPECT_EQ(first.TryLock(folder.path()), FolderLock::Attempt::Busy);
}

// A killed run leaves its lock file, but the kernel let go of its lock.
TEST(FolderLock, AFileThatNoOneHoldsDoesNotBlock) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile left(LockPath(folder.path()));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    FolderLock lock;
    EXPECT_EQ(lock.TryLock(folder.path()), FolderLock::Attempt::Taken);
    lock.Release();
    EXPECT_FALSE(QFileInfo::exists(LockPath(folder.path())));
}

TEST(FolderLock, AFolderThatIsNotThereIsUnavailable) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    FolderLock lock;
    EXPECT_EQ(lock.TryLock(root.filePath(QStringLiteral("missing"))),
              FolderLock::Attempt::Unavailable);
    EXPECT_EQ(lock.error(), ENOENT);
    EXPECT_FALSE(lock.held());
}

// The wait of a run: it takes a free folder, keeps trying while another holds it, takes it
// once the other lets go, and gives up only after its patience.
TEST(TakeFolderLock, WaitsForTheOtherRunUpToItsPatience) {
    const struct {
        const char* name;
        bool otherHolds;
        std::chrono::milliseconds otherLetsGoAfter;  // 0: never
        engine::FolderLockAnswer answer;
    } rows[] = {
        {"free", false, 0ms, engine::FolderLockAnswer::Held},
        {"held for good", true, 0ms, engine::FolderLockAnswer::Busy},
        {"let go while waiting", true, 300ms, engine::FolderLockAnswer::Held},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        FolderLock other;
        if (row.otherHolds) {
            ASSERT_EQ(other.TryLock(folder.path()), FolderLock::Attempt::Taken);
        }
        std::jthread letGo;
        if (row.otherLetsGoAfter > 0ms) {
            letGo = std::jthread([&] {
                std::this_thread::sleep_for(row.otherLetsGoAfter);
                other.Release();
            });
        }
        engine::StopSignal stop;
        FolderLock lock;
        // Long enough for the release of the third row, short for the second.
        const auto patience = row.otherLetsGoAfter > 0ms ? 30s : 500ms;
        EXPECT_EQ(engine::TakeFolderLock(lock, folder.path(), stop, patience), row.answer);
        EXPECT_EQ(lock.held(), row.answer == engine::FolderLockAnswer::Held);
    }
}

// A stop ends the wait at once, however long the patience (a stop that waited would hold
// this test for ten minutes).
TEST(TakeFolderLock, AStopEndsTheWait) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    FolderLock other;
    ASSERT_EQ(other.TryLock(folder.path()), FolderLock::Attempt::Taken);
    engine::StopSignal stop;
    std::jthread raise([&] {
        std::this_thread::sleep_for(200ms);
        stop.Raise();
    });
    FolderLock lock;
    EXPECT_EQ(engine::TakeFolderLock(lock, folder.path(), stop, 10min),
              engine::FolderLockAnswer::Stopped);
    EXPECT_FALSE(lock.held());
}

// Whole runs of the worker in a folder this test holds.
class HeldFolderTest : public testing_support::WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        ASSERT_EQ(held.TryLock(launcher), FolderLock::Attempt::Taken);
        WriteLocal(QStringLiteral("Data/kept.txt"), "the old file");
        WriteLocal(QStringLiteral("Data/.brelmar-tmp-Live01"), "a live download of the holder");
    }

    FolderLock held;
    testing_support::FaultServer server{[](const testing_support::FaultRequest&) {
        testing_support::FaultReply reply;
        reply.status = 404;
        return reply;
    }};
};

TEST_F(HeldFolderTest, ASecondRunEndsWithItsBoxAndChangesNothing) {
    const struct {
        int langId;
        const char* text;
    } rows[] = {
        {engine::LanguageEnglish, "Another update of this folder is running"},
        {engine::LanguagePortuguese, "Outra atualização desta pasta está em andamento"},
        {engine::LanguageSpanish, "Otra actualización de esta carpeta está en curso"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.langId);
        boxes.clear();
        window = std::make_unique<testing_support::FakeWindow>(row.langId);
        const testing_support::FolderSnapshot before = testing_support::Snapshot(launcher);
        engine::DownloadSettings settings = window->Settings(server.baseAddress());
        settings.folderBusyPatience = 300ms;
        worker = std::make_unique<engine::UpdateWorker>(settings, &window->taskbar,
                                                        &window->storedStamp, fetch.Step());
        window->RunToEnd(*worker);

        EXPECT_EQ(worker->outcome(), engine::RunOutcome::FetchFailed);
        const std::vector<platform::DialogRequest> shown = boxes.requests();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, QString::fromUtf8(row.text));
        EXPECT_EQ(shown[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(window->status.Tag(), engine::Text::CouldNotUpdate);
        EXPECT_TRUE(server.requests().empty()) << "not even the list was asked for";
        EXPECT_FALSE(fetch.fetchCalled);
        const testing_support::FolderSnapshot after = testing_support::Snapshot(launcher);
        EXPECT_EQ(after, before) << testing_support::Describe(before, after).toStdString();
    }
}

TEST_F(HeldFolderTest, ClosingTheWindowWhileTheRunWaitsStopsItWithoutABox) {
    const testing_support::FolderSnapshot before = testing_support::Snapshot(launcher);
    engine::DownloadSettings settings = window->Settings(server.baseAddress());
    settings.folderBusyPatience = 10min;
    worker = std::make_unique<engine::UpdateWorker>(settings, &window->taskbar,
                                                    &window->storedStamp, fetch.Step());
    worker->Start();
    std::this_thread::sleep_for(200ms);
    worker->Stop();  // as Close does
    EXPECT_EQ(worker->outcome(), engine::RunOutcome::Stopped);
    EXPECT_TRUE(boxes.requests().empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(testing_support::Snapshot(launcher), before);
}

// The launcher's start sweep: a held folder's temporary files are the holder's downloads.
TEST_F(HeldFolderTest, TheStartSweepLeavesAHeldFolderAlone) {
    const QString live = QStringLiteral("Data/.brelmar-tmp-Live01");
    EXPECT_EQ(engine::SweepStaleTempFilesOutsideRun(launcher, {QString(), QStringLiteral("Data")}),
              std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(QDir(launcher).filePath(live)));
    held.Release();
    EXPECT_EQ(engine::SweepStaleTempFilesOutsideRun(launcher, {QString(), QStringLiteral("Data")}),
              std::optional<int>(1));
    EXPECT_FALSE(QFileInfo::exists(QDir(launcher).filePath(live)));
    EXPECT_FALSE(QFileInfo::exists(LockPath(launcher))) << "the sweep's own lock went with it";
}

}  // namespace
