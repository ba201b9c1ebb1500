#include "support/publish_fixture.h"

#include "platform/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <random>

namespace publish_testing {

QString ScriptInSourceTree() {
    return QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray bytes = file.readAll();
    if (bytes.isNull()) {
        bytes = QByteArray("");
    }
    return bytes;
}

QByteArray RandomBytes(int count, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

void PublishFolders::Write(const QString& relative, const QByteArray& content) {
    const QString path = SourcePath(relative);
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
    List list;
    platform::DialogRecorder boxes;
    const platform::ScopedDialogService scope(boxes);
    EXPECT_TRUE(engine::ParseFileList(ReadAll(OutputPath(QStringLiteral("files.xml"))),
                                      list.entries, list.self));
    EXPECT_TRUE(boxes.requests().empty());
    return list;
}

const engine::File* PublishFolders::Find(const List& list, const QString& path) const {
    engine::File key;
    key.path = path;
    const auto it = list.entries.find(key);
    return it == list.entries.end() ? nullptr : &*it;
}

}  // namespace publish_testing
