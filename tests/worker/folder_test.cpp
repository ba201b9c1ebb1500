// Runs resolve the list's paths against their own client folder, never the process's current
// folder: two runs side by side in one process bring two folders up to date, and nothing lands
// in the current folder.

#include "support/bytes.h"
#include "support/fake_window.h"
#include "support/fault_server.h"
#include "support/fetch_fixture.h"
#include "support/folder_snapshot.h"
#include "support/publish_fixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace {

using testing_support::FolderSnapshot;
using testing_support::Snapshot;

// The client as the launcher folder must end up, without the data.dat a run writes.
FolderSnapshot WithoutDataFile(FolderSnapshot snapshot) {
    snapshot.files.remove(QStringLiteral("bin/data.dat"));
    snapshot.modes.remove(QStringLiteral("bin/data.dat"));
    return snapshot;
}

TEST(RunFolder, TwoRunsSideBySideFillTheirOwnFolders) {
    publish_testing::PublishFolders client;
    client.Write(QStringLiteral("bin/game.exe"), "game");
    client.Write(QStringLiteral("Data/Maps/Região Norte/map.dat"),
                 testing_support::RandomBytes<QByteArray>(70000, 7));
    client.Write(QStringLiteral("Data/big.pak"),
                 testing_support::RandomBytes<QByteArray>(400000, 8));
    for (int i = 0; i < 40; ++i) {
        client.Write(QStringLiteral("Data/small/%1.txt").arg(i), QByteArray::number(i * 7919));
    }
    client.Publish();
    // The large file is fetched by a request of its own, the rest in bulk.
    testing_support::FaultServer server(testing_support::PublishedFolderHandler(
        client.OutputPath(),
        [](const testing_support::FaultRequest& request, testing_support::FaultReply& reply) {
            if (fetch_testing::IsList(request)) {
                fetch_testing::DeclareSize(reply.body, QStringLiteral("Data\\big.pak"), 9437185);
            }
        }));

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString current = root.filePath(QStringLiteral("current"));
    const std::array<QString, 2> folders{root.filePath(QStringLiteral("one")),
                                         root.filePath(QStringLiteral("two"))};
    for (const QString& folder : {current, folders[0], folders[1]}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(current));

    std::array<engine::RunOutcome, 2> outcomes{engine::RunOutcome::Failed,
                                               engine::RunOutcome::Failed};
    std::array<std::jthread, 2> runs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i] = std::jthread([&, i] {
            // Each run has a window of its own, served by the thread that made it.
            testing_support::FakeWindow window;
            engine::DownloadSettings settings =
                window.Settings(server.baseAddress(), false, QStringLiteral("bin\\game.exe"));
            settings.folder = folders[i];
            engine::UpdateWorker worker(settings, &window.taskbar, &window.storedStamp);
            worker.Start();
            worker.WaitForEnd();
            outcomes[i] = worker.outcome();
        });
    }
    for (std::jthread& run : runs) {
        run.join();
    }
    QDir::setCurrent(previous);

    const FolderSnapshot want = Snapshot(client.source_.path());
    for (std::size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(folders[i].toStdString());
        EXPECT_EQ(outcomes[i], engine::RunOutcome::UpToDate);
        const FolderSnapshot got = WithoutDataFile(Snapshot(folders[i]));
        EXPECT_EQ(got.files, want.files) << testing_support::Describe(want, got).toStdString();
        EXPECT_TRUE(Snapshot(folders[i]).files.contains(QStringLiteral("bin/data.dat")));
        EXPECT_EQ(fetch_testing::TempFilesIn(folders[i]), QStringList());
    }
    EXPECT_TRUE(Snapshot(current).files.isEmpty()) << "nothing belongs in the current folder";
}

}  // namespace
