/*
 * Fills a source folder, publishes it and reads the resulting files.xml back through the engine's
 * reader. Write comes first, then Publish with Options(), then ReadList, whose result Find
 * searches. Failed checks are recorded as GoogleTest failures, not thrown.
 */
#include "support/publish_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace publish_testing {

QString ScriptInSourceTree() {
    return QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
}

engine::UpdateList ReadAcceptedList(const QByteArray& body) {
    engine::UpdateList list = engine::ReadFileList(body);
    // EXPECT, not ASSERT: the function returns a value, so the list is handed back even after a
    // failure.
    EXPECT_FALSE(list.error) << list.error.text.toStdString();
    EXPECT_EQ(list.tooLong, QStringList());
    return list;
}

std::int64_t NewestEntryStamp(const QByteArray& body) {
    std::int64_t newest = 0;
    for (const engine::File& entry : ReadAcceptedList(body).entries) {
        newest = std::max(newest, entry.timestamp);
    }
    return newest;
}

void PublishFolders::Write(const QString& relative, const QByteArray& content) {
    const QString path = SourcePath(relative);
    // A failed ASSERT leaves only Write; the calling test goes on unless it checks for fatal
    // failures.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

publish::Options PublishFolders::Options() const {
    publish::Options options;
    options.sourceDir = source_.path();
    options.outputDir = OutputPath();
    options.scriptPath = ScriptInSourceTree();
    return options;
}

publish::Summary PublishFolders::Publish(publish::Options options) {
    return publish::Publish(options);
}

PublishFolders::List PublishFolders::ReadList() const {
    engine::UpdateList list = ReadAcceptedList(ReadAll(OutputPath(QStringLiteral("files.xml"))));
    return List{std::move(list.entries), list.selfEntry};
}

const engine::File* PublishFolders::Find(const List& list, const QString& path) const {
    // A probe with only its path filled in, so the lookup depends on the set ordering its entries
    // by path.
    engine::File key;
    key.path = path;
    const auto it = list.entries.find(key);
    // The pointer leads into `list` and is valid only as long as that list lives; do not pass a
    // temporary from ReadList() and keep the result.
    return it == list.entries.end() ? nullptr : &*it;
}

}  // namespace publish_testing
