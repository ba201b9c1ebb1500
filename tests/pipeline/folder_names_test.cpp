// Files named from an open folder: the writer looks at, creates and renames them from the folder it
// was given, through folders below it, so they land where that folder is even after its path has
// changed; the temporary file has its final mode from the start (a kept mode whatever the umask),
// and its name is the prefix and six letters or digits.
#include "engine/bz2/run_executor.h"
#include "engine/pipeline/atomic_file_writer.h"
#include "engine/pipeline/batch_commit.h"
#include "pipeline_fixture.h"
#include "platform/files.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <optional>

namespace pipeline_testing {
namespace {

using engine::AtomicFileWriter;
using platform::FolderHandle;
using platform::PathInFolder;

unsigned ModeOf(const QString& path) {
    struct stat st {};
    return ::stat(path.toUtf8().constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// A client folder opened, then moved away from the path it was opened by: whatever is named by
// that path afterwards would miss it.
class HeldFolderTest : public PipelineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("client/a/b/c")));
        folder_ = std::make_shared<FolderHandle>(FolderHandle::Open(dir_.filePath("client")));
        ASSERT_TRUE(folder_->valid());
        ASSERT_TRUE(QDir().rename(QStringLiteral("client"), QStringLiteral("moved")));
    }

    static QString FileName(QString path) {
        return QFileInfo(path.replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    }
    static bool IsTempName(const QString& path) {
        static const QRegularExpression name(QStringLiteral("^\\.brelmar-tmp-[A-Za-z0-9]{6}$"));
        return name.match(FileName(path)).hasMatch();
    }

    std::shared_ptr<const FolderHandle> folder_;
};

TEST_F(HeldFolderTest, AFileIsCreatedAndRenamedFromTheFolderThroughTheFoldersBelowIt) {
    struct Row {
        const char* name;
        const char* path;        // as the list gives it
        const char* landsAt;     // below the moved folder
        const char* oldContent;  // a file it replaces
    };
    const Row rows[] = {
        {"a file three folders down", "a/b/c/new.bin", "a/b/c/new.bin", nullptr},
        {"the other separator", "a\\b\\other.bin", "a/b/other.bin", nullptr},
        {"a file in the folder itself", "top.bin", "top.bin", nullptr},
        {"a file it replaces", "a/old.bin", "a/old.bin", "old"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString landsAt = QStringLiteral("moved/") + QString::fromUtf8(row.landsAt);
        if (row.oldContent != nullptr) {
            Put(landsAt, row.oldContent);
        }
        AtomicFileWriter writer;
        ASSERT_EQ(writer.Open(PathInFolder(folder_, QString::fromUtf8(row.path))), 0);
        EXPECT_TRUE(IsTempName(writer.tempPath())) << writer.tempPath().toStdString();
        // Beside its target, in the folder where the held one now is.
        EXPECT_TRUE(QFile::exists(QFileInfo(landsAt).path() + QLatin1Char('/') +
                                  FileName(writer.tempPath())));
        ASSERT_TRUE(writer.Write("new", 3));
        ASSERT_EQ(writer.Commit(), 0);
        EXPECT_EQ(Read(landsAt), "new");
        EXPECT_FALSE(QDir(QStringLiteral("client")).exists());
    }
    EXPECT_EQ(TempFiles(), QStringList());
}

TEST_F(HeldFolderTest, ABatchRenamesItsFilesFromTheFolder) {
    // Below and from the count at which a batch is flushed by its file system.
    for (const std::size_t files : {std::size_t{3}, engine::BatchCommit::FileSystemFlushFrom + 4}) {
        SCOPED_TRACE(files);
        engine::RunExecutor executor;
        engine::BatchCommit batch(executor);
        const char* const folders[] = {"", "a/", "a/b/c/"};
        QStringList landed;
        for (std::size_t i = 0; i < files; ++i) {
            const QString name =
                QString::fromUtf8(folders[i % 3]) + QStringLiteral("f%1-%2.bin").arg(files).arg(i);
            AtomicFileWriter writer;
            ASSERT_EQ(writer.Open(PathInFolder(folder_, name)), 0);
            ASSERT_TRUE(writer.Write(name.toUtf8().constData(), name.size()));
            ASSERT_EQ(writer.CommitInto(batch, name.size()), 0);
            landed << name;
        }
        EXPECT_FALSE(batch.Commit().has_value());
        for (const QString& name : landed) {
            EXPECT_EQ(Read(QStringLiteral("moved/") + name), name.toUtf8());
        }
        EXPECT_EQ(TempFiles(), QStringList());
    }
}

TEST_F(HeldFolderTest, TheRunsFilesGoIntoTheClientFolderItOpened) {
    settings_.folder = dir_.filePath("client");
    ASSERT_TRUE(QDir().rename(QStringLiteral("moved"), QStringLiteral("client")));
    const std::vector<Payload> payloads = {MakePayload(QStringLiteral("a\\b\\c\\x.bin"), "x"),
                                           MakePayload(QStringLiteral("a\\y.bin"), "y"),
                                           MakePayload(QStringLiteral("z.bin"), "z")};
    StartFetch(EntriesFor(payloads));
    ASSERT_TRUE(QDir().rename(QStringLiteral("client"), QStringLiteral("moved")));
    FeedAll(ReplyOf(payloads));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Read(QStringLiteral("moved/a/b/c/x.bin")), "x");
    EXPECT_EQ(Read(QStringLiteral("moved/a/y.bin")), "y");
    EXPECT_EQ(Read(QStringLiteral("moved/z.bin")), "z");
    EXPECT_EQ(TempFiles(), QStringList());
}

class CreationModeTest : public PipelineTest {};

TEST_F(CreationModeTest, TheTemporaryFileHasItsFinalModeFromTheStart) {
    const QByteArray elf(
        "\x7f"
        "ELF\2\1\1\0",
        8);
    struct Row {
        const char* name;
        mode_t umask;
        std::optional<unsigned> replaced;  // the mode of the file it replaces
        bool program;
        QByteArray content;
        unsigned created;  // the temporary file's mode before anything is written
        unsigned final;    // the target's after the commit
    };
    const Row rows[] = {
        {"a new data file", 022, {}, false, "data", 0644, 0644},
        {"a new data file under umask 077", 077, {}, false, "data", 0600, 0600},
        {"the game's program", 027, {}, true, "data", 0750, 0750},
        {"a kept mode the umask would narrow", 077, 0755, false, "data", 0755, 0755},
        {"a kept mode narrower than the umask's", 022, 0600, false, "data", 0600, 0600},
        {"a kept mode stays on a program by its bytes", 022, 0640, false, elf, 0640, 0640},
        {"a program by its bytes becomes one at the end", 022, {}, false, elf, 0644, 0755},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = QStringLiteral("file.bin");
        QFile::remove(target);
        if (row.replaced) {
            Put(target, "old");
            ASSERT_EQ(::chmod("file.bin", *row.replaced), 0);
        }
        const ScopedUmask mask(row.umask);
        AtomicFileWriter writer;
        ASSERT_EQ(writer.Open(target, {}, row.program), 0);
        EXPECT_EQ(ModeOf(writer.tempPath()), row.created) << std::oct << ModeOf(writer.tempPath());
        ASSERT_TRUE(writer.Write(row.content.constData(), row.content.size()));
        ASSERT_EQ(writer.Commit(), 0);
        EXPECT_EQ(ModeOf(target), row.final) << std::oct << ModeOf(target);
        EXPECT_EQ(Read(target), row.content);
    }
}

}  // namespace
}  // namespace pipeline_testing
