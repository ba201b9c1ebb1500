// Whether another process holds a listed file open for writing, asked by the paths the list
// gives: through a linked folder and a linked file as well; a file held only for reading, one
// not held, and one in a folder that is not there are not.
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

namespace {

TEST(FileOpenForWriting, FindsTheHeldFileByAnyPathThatLeadsToIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("real")));
    for (const char* name : {"real/log.txt", "real/read.txt", "real/other.txt"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("linked")));
    ASSERT_TRUE(QFile::link(dir.filePath("real/log.txt"), dir.filePath("log-link.txt")));
    QProcess holder;
    holder.setWorkingDirectory(dir.filePath("real"));
    holder.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec sleep 60 >>log.txt <read.txt")});
    ASSERT_TRUE(holder.waitForStarted());
    const QString held = dir.filePath("real/log.txt");
    // The shell opens the files as it starts.
    for (int i = 0; i < 500 && !platform::FileOpenForWriting({held}); ++i) {
        QThread::msleep(10);
    }

    struct Row {
        const char* name;
        const char* path;
        bool found;
    };
    const Row rows[] = {
        {"the file", "real/log.txt", true},
        {"through a linked folder", "linked/log.txt", true},
        {"through a linked file", "log-link.txt", true},
        {"with the other separator", "linked\\log.txt", true},
        {"a file held for reading", "real/read.txt", false},
        {"a file not held", "real/other.txt", false},
        {"a file not there", "real/none.txt", false},
        {"a file in a folder not there", "none/log.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.path() + QLatin1Char('/') + QString::fromUtf8(row.path);
        const std::optional<QString> found = platform::FileOpenForWriting({path});
        EXPECT_EQ(found.has_value(), row.found);
        // Among others, the one held is named as it was asked.
        const std::optional<QString> amongOthers = platform::FileOpenForWriting(
            {dir.filePath("real/other.txt"), dir.filePath("none/x"), path});
        EXPECT_EQ(amongOthers.value_or(QString()), row.found ? path : QString());
    }
    holder.kill();
    holder.waitForFinished();
}

}  // namespace
