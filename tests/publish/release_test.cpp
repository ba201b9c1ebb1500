// The publisher's output is meant to be served by a web server running as another user, and
// may be published next to a live release and switched to in one step.

#include "support/folder_snapshot.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include "publish/release_switch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace publish_testing {
namespace {

using testing_support::FolderSnapshot;
using testing_support::Snapshot;

// Sets the process umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }

private:
    mode_t saved_;
};

ino_t Inode(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0) << path.toStdString();
    return st.st_ino;
}

unsigned ModeBits(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Every folder 0755 and every file 0644 below `folder`, and the folder itself 0755.
void ExpectServable(const QString& folder) {
    EXPECT_EQ(ModeBits(folder), 0755u);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        const bool isFolder = it.fileInfo().isDir();
        files += isFolder ? 0 : 1;
        EXPECT_EQ(ModeBits(path), isFolder ? 0755u : 0644u) << path.toStdString();
    }
    EXPECT_GT(files, 0);
}

class ReleaseTest : public PublishFixture {
protected:
    void SetUp() override {
        Write(QStringLiteral("bin/game"), "game 1");
        Write(QStringLiteral("Data/Maps/one.map"), RandomBytes(4000, 1));
        Write(QStringLiteral("Data/kept.txt"), "kept");
        Write(QStringLiteral("Data/gone.txt"), "gone soon");
    }
    QString Link() const { return OutputPath(); }
};

TEST_F(ReleaseTest, OutputIsReadableByOthersWhateverTheUmask) {
    const ScopedUmask mask(077);
    Publish();
    ExpectServable(OutputPath());
    // Publishing again writes changed files and new folders the same way.
    Write(QStringLiteral("Data/New Folder/new.txt"), "new");
    Write(QStringLiteral("bin/game"), "game 2");
    Publish();
    ExpectServable(OutputPath());
}

TEST_F(ReleaseTest, NewReleaseIsPublishedBesideTheLiveOneAndSwitchedInOneStep) {
    const ScopedUmask mask(077);
    const publish::ReleaseSummary first = publish::PublishIntoNewRelease(Options());
    EXPECT_TRUE(first.previous.isEmpty());
    EXPECT_EQ(QFileInfo(Link()).symLinkTarget(), first.release);
    ExpectServable(first.release);
    const List firstList = ReadList();

    Write(QStringLiteral("bin/game"), "game 2");
    Write(QStringLiteral("Data/added.txt"), "added");
    ASSERT_TRUE(QFile::remove(SourcePath(QStringLiteral("Data/gone.txt"))));
    const FolderSnapshot live = Snapshot(first.release);

    const publish::ReleaseSummary second = publish::PublishIntoNewRelease(Options());
    EXPECT_EQ(second.previous, first.release);
    EXPECT_NE(second.release, first.release);
    EXPECT_EQ(QFileInfo(second.release).absolutePath(), QFileInfo(Link()).absolutePath());
    EXPECT_EQ(QFileInfo(Link()).symLinkTarget(), second.release);
    // The live release was never written to, and stays for updates that began with its list.
    const FolderSnapshot after = Snapshot(first.release);
    EXPECT_EQ(after, live) << testing_support::Describe(live, after).toStdString();
    ExpectServable(second.release);
    EXPECT_EQ(second.publish.written, 2);
    EXPECT_EQ(second.publish.removed, 1);
    EXPECT_FALSE(QFile::exists(second.release + QStringLiteral("/Data/gone.txt.bz2")));

    // Unchanged files are the same files (no byte copied) and keep their time stamps.
    const QString kept = QStringLiteral("/Data/Maps/one.map.bz2");
    EXPECT_EQ(Inode(first.release + kept), Inode(second.release + kept));
    const List secondList = ReadList();
    const engine::File* before = Find(firstList, QStringLiteral("Data\\Maps\\one.map"));
    const engine::File* now = Find(secondList, QStringLiteral("Data\\Maps\\one.map"));
    ASSERT_TRUE(before != nullptr && now != nullptr);
    EXPECT_EQ(now->timestamp, before->timestamp);
    const engine::File* game = Find(secondList, QStringLiteral("bin\\game"));
    ASSERT_NE(game, nullptr);
    EXPECT_GT(game->timestamp, before->timestamp);
}

TEST_F(ReleaseTest, AFolderInPlaceOfTheLinkIsRefusedAndLeftAlone) {
    Publish();
    const FolderSnapshot live = Snapshot(OutputPath());
    try {
        publish::PublishIntoNewRelease(Options());
        ADD_FAILURE() << "a folder was taken for a link";
    } catch (const publish::PublishError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("is not a symbolic link")))
            << error.message().toStdString();
    }
    EXPECT_EQ(Snapshot(OutputPath()), live);
    EXPECT_EQ(
        QDir(QFileInfo(Link()).absolutePath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList{QStringLiteral("out")});
}

}  // namespace
}  // namespace publish_testing
