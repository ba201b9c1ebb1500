// Putting a batch of files in place: every file's data is flushed (by itself, or by a flush of
// its file system) before the first rename, the renames follow in order, and each folder that got a
// name is flushed once after them; a failure leaves the files before it new, it and those after
// old, and no temporary file. The steps are the platform's own, wrapped to record what they did.
#include "engine/pipeline/batch_commit.h"
#include "engine/bz2/run_executor.h"
#include "engine/pipeline/atomic_file_writer.h"
#include "platform/files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using engine::AtomicFileWriter;
using engine::BatchCommit;

struct Event {
    enum Kind { SyncFile, SyncFileSystem, Rename, SyncFolder } kind;
    QString path;  // the temporary file, the folder whose file system, the target, the folder
};

class BatchCommitTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("a")));
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("b")));
    }

    QString Path(const QString& name) const { return root_.filePath(name); }

    engine::RunExecutor executor_;  // the flush pool of the batches

    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    static void Put(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The platform's steps, recording each call; `failSync` / `failRename` make the call for
    // that target answer EIO instead.
    BatchCommit::Steps Recording(std::optional<QString> failSync = {},
                                 std::optional<QString> failRename = {}) {
        BatchCommit::Steps real = BatchCommit::PlatformSteps();
        BatchCommit::Steps steps;
        steps.syncFile = [this, real, failSync](platform::FileHandle& file) {
            Record({Event::SyncFile, file.path()});
            return failSync && tempOf_.value(file.path()) == *failSync ? EIO : real.syncFile(file);
        };
        steps.rename = [this, real, failRename](const QString& from, const QString& to) {
            Record({Event::Rename, to});
            return failRename && to == *failRename ? EIO : real.rename(from, to);
        };
        steps.syncFolder = [this, real](const QString& folder) {
            Record({Event::SyncFolder, folder});
            return real.syncFolder(folder);
        };
        steps.syncFileSystem = [this, real, failSync](platform::FileHandle& file) {
            const QString folder = platform::FolderOf(file.path());
            Record({Event::SyncFileSystem, folder});
            return failSync && platform::FolderOf(*failSync) == folder ? EIO
                                                                       : real.syncFileSystem(file);
        };
        return steps;
    }

    // Writes `content` for `target` through the pipeline's writer and hands it to `batch`.
    void AddFile(BatchCommit& batch, const QString& target, const QByteArray& content) {
        AtomicFileWriter writer;
        ASSERT_EQ(writer.Open(target), 0);
        tempOf_.insert(writer.tempPath(), target);
        ASSERT_TRUE(writer.Write(content.constData(), static_cast<std::size_t>(content.size())));
        ASSERT_EQ(writer.CommitInto(batch, static_cast<std::uint64_t>(content.size())), 0);
        EXPECT_FALSE(writer.isOpen());
    }

    QStringList TempFiles() const {
        QStringList found;
        for (const char* folder : {"a", "b"}) {
            for (const QString& name :
                 platform::FileNamesWithPrefix(Path(folder), AtomicFileWriter::TempPrefix)) {
                found << name;
            }
        }
        return found;
    }

    void Record(const Event& event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(event);
    }

    QTemporaryDir root_;
    QHash<QString, QString> tempOf_;  // temporary file -> target
    std::mutex mutex_;
    std::vector<Event> events_;
};

TEST_F(BatchCommitTest, FlushesEveryFileBeforeTheFirstRenameAndEachFolderOnceAfterTheLast) {
    struct Row {
        const char* name;
        int files;
        bool byFileSystem;  // flushed by a flush of each file system, else file by file
    };
    const Row rows[] = {
        {"a few files", static_cast<int>(BatchCommit::FileSystemFlushFrom) - 1, false},
        {"many files", 40, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events_.clear();
        Put(Path("a/old.bin"), "old");
        BatchCommit batch(executor_, Recording());
        QStringList targets;
        for (int i = 0; i + 1 < row.files; ++i) {
            targets << Path(
                QStringLiteral("%1/%2-%3.bin").arg(i % 2 == 0 ? "a" : "b", row.name).arg(i));
        }
        targets << Path("a/old.bin");
        for (const QString& target : targets) {
            AddFile(batch, target, target.toUtf8());
        }
        EXPECT_EQ(batch.size(), targets.size());
        // Nothing is in place before the commit.
        EXPECT_EQ(Read(Path("a/old.bin")), "old");
        EXPECT_FALSE(QFile::exists(targets.front()));

        EXPECT_FALSE(batch.Commit().has_value());

        QStringList synced;  // targets, or folders whose file system was flushed
        QStringList renamed;
        QStringList folders;
        for (const Event& event : events_) {
            // A large batch flushes its file systems again for the new names.
            const bool flushOfNames = event.kind == Event::SyncFolder ||
                                      (event.kind == Event::SyncFileSystem && !renamed.isEmpty());
            if (flushOfNames) {
                EXPECT_EQ(event.kind == Event::SyncFileSystem, row.byFileSystem);
                folders << event.path;
                continue;
            }
            switch (event.kind) {
                case Event::SyncFile:
                case Event::SyncFileSystem:
                    EXPECT_EQ(event.kind == Event::SyncFileSystem, row.byFileSystem);
                    EXPECT_TRUE(renamed.isEmpty())
                        << "flushed after a rename: " << event.path.toStdString();
                    synced << (event.kind == Event::SyncFile ? tempOf_.value(event.path)
                                                             : event.path);
                    break;
                case Event::Rename:
                    EXPECT_TRUE(folders.isEmpty()) << "renamed after a folder flush";
                    EXPECT_TRUE(synced.contains(event.path) ||
                                synced.contains(platform::FolderOf(event.path)))
                        << "renamed before its data was flushed: " << event.path.toStdString();
                    renamed << event.path;
                    break;
                case Event::SyncFolder:
                    break;
            }
        }
        EXPECT_EQ(renamed, targets);  // in the order they were added
        folders.sort();
        EXPECT_EQ(folders, QStringList({Path("a"), Path("b")}));
        for (const QString& target : targets) {
            EXPECT_EQ(Read(target), target.toUtf8());
        }
        EXPECT_EQ(TempFiles(), QStringList());
        EXPECT_EQ(batch.size(), 0u);
        EXPECT_EQ(batch.pendingBytes(), 0u);
    }
}

TEST_F(BatchCommitTest, AFailureLeavesEarlierFilesNewLaterOnesOldAndNoTemporaryFile) {
    struct Row {
        const char* name;
        bool failSync;  // else the rename fails
        int files;
        int failing;  // the first file not put in place
    };
    const int many = static_cast<int>(BatchCommit::FileSystemFlushFrom);
    const Row rows[] = {
        {"a file's flush fails", true, 5, 2},
        {"a rename fails", false, 5, 2},
        {"the file system's flush fails", true, many, 0},
        {"a rename of a large batch fails", false, many, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events_.clear();
        QStringList targets;
        for (int i = 0; i < row.files; ++i) {
            targets << Path(QStringLiteral("b/f%1.bin").arg(i));
            Put(targets.back(), "old");
        }
        const QString failing = targets[row.failing];
        BatchCommit batch(executor_, row.failSync ? Recording(failing) : Recording({}, failing));
        for (const QString& target : targets) {
            AddFile(batch, target, "new");
        }
        const std::optional<BatchCommit::Failure> failure = batch.Commit();
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->error, EIO);
        EXPECT_EQ(failure->target, failing);
        for (int i = 0; i < targets.size(); ++i) {
            EXPECT_EQ(Read(targets[i]), i < row.failing ? "new" : "old")
                << targets[i].toStdString();
        }
        EXPECT_EQ(TempFiles(), QStringList());
        // The renames that went through are made durable all the same.
        ASSERT_FALSE(events_.empty());
        if (row.failing > 0) {
            EXPECT_NE(events_.back().kind, Event::Rename);
            EXPECT_NE(events_.back().kind, Event::SyncFile);
            EXPECT_EQ(events_.back().path, Path("b"));
        } else {
            EXPECT_NE(events_.back().kind, Event::Rename);
        }
    }
}

TEST_F(BatchCommitTest, DroppingABatchRemovesItsFilesAndLeavesTheTargets) {
    Put(Path("a/kept.bin"), "old");
    {
        BatchCommit batch(executor_, Recording());
        AddFile(batch, Path("a/kept.bin"), "new");
        AddFile(batch, Path("b/never.bin"), "new");
        EXPECT_EQ(batch.pendingBytes(), 6u);
    }  // destroyed without a commit
    EXPECT_EQ(Read(Path("a/kept.bin")), "old");
    EXPECT_FALSE(QFile::exists(Path("b/never.bin")));
    EXPECT_EQ(TempFiles(), QStringList());
    EXPECT_TRUE(events_.empty());
}

}  // namespace
