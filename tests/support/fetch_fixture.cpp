/*
 * Gives each test a temporary tree with source, server and launcher folders, and helpers to fill
 * them, sort the server's requests and alter a published list. A test writes files into the
 * source, calls Publish to make the server folder from them, and then Update to run the updater
 * program on the launcher folder. LauncherFiles and DataFile show what the run left there.
 */
#include "support/fetch_fixture.h"

#include "platform/files.h"
#include "publish/publish.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <bzlib.h>

namespace fetch_testing {

// A failed ASSERT leaves only this function, and the caller goes on, unless it checks for the
// failure itself.
void WriteFile(const QString& folder, const QString& relative, const QByteArray& content) {
    const QString path = folder + QLatin1Char('/') + relative;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
    // The game path's program is executable in a client folder, as the launcher writes it.
    if (relative == QLatin1String("bin/game")) {
        // Closed first, so that buffered content is in the file before its mode changes. With a
        // creation mask of 022 the mode is 0755.
        file.close();
        ASSERT_EQ(platform::SetFileMode(path, 0777 & ~platform::CreationMask()), 0);
    }
}

QStringList RequestedNames(const testing_support::FaultRequest& request) {
    if (request.method != "POST") {
        return {QString::fromUtf8(QByteArray::fromPercentEncoding(request.target).mid(1))};
    }
    const QByteArray packed = request.FormField("files");
    QByteArray names(1 << 20, '\0');
    // Goes in as the room in `names` and comes back as the real length. A list longer than 1 MiB
    // fails and gives the marker below.
    unsigned length = static_cast<unsigned>(names.size());
    if (BZ2_bzBuffToBuffDecompress(names.data(), &length, const_cast<char*>(packed.data()),
                                   static_cast<unsigned>(packed.size()), 0, 0) != BZ_OK) {
        return {QStringLiteral("<not a bzip2 name list>")};
    }
    names.truncate(length);
    return QString::fromUtf8(names).split(QLatin1Char('*'));
}

QStringList TempFilesIn(const QString& folder) {
    QStringList found;
    // Without QDir::Hidden the iterator would pass over names that begin with a dot, the very ones
    // sought here.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().startsWith(QStringLiteral(".brelmar-tmp-"))) {
            found << path;
        }
    }
    return found;
}

bool IsList(const FaultRequest& request) {
    return request.target == "/files.xml";
}

bool IsFileGet(const FaultRequest& request) {
    return request.method == "GET" && !IsList(request);
}

bool IsBulkPost(const FaultRequest& request) {
    return request.method == "POST";
}

namespace {

std::vector<FaultRequest> RequestsWhere(const FaultServer& server,
                                        bool (*kind)(const FaultRequest&)) {
    std::vector<FaultRequest> found;
    // Goes through the copy made under the server's lock, so requests that arrive meanwhile are
    // not in the result.
    for (const FaultRequest& request : server.requests()) {
        if (kind(request)) {
            found.push_back(request);
        }
    }
    return found;
}

}  // namespace

std::vector<FaultRequest> FileGets(const FaultServer& server) {
    return RequestsWhere(server, IsFileGet);
}

std::vector<FaultRequest> BulkPosts(const FaultServer& server) {
    return RequestsWhere(server, IsBulkPost);
}

void DeclareSize(QByteArray& xml, const QString& path, qint64 size) {
    QString text = QString::fromUtf8(xml);
    // "[^>]*" keeps the match inside one element, and "\s" keeps it off attributes whose names
    // merely end in "size". The size has to come after the path.
    const QRegularExpression element(
        QStringLiteral("(path=\"%1\"[^>]*\\ssize=\")[0-9]+").arg(QRegularExpression::escape(path)));
    // Without a match the replacement would change nothing, and the test would run on the
    // unaltered list.
    ASSERT_TRUE(element.match(text).hasMatch()) << path.toStdString();
    // The pattern has one group, so Qt reads only the first digit after the backslash as its
    // number: a size of 5000 gives "\15000", the group followed by 5000.
    text.replace(element, QStringLiteral("\\1%1").arg(size));
    xml = text.toUtf8();
}

void FetchTest::SetUp() {
    ASSERT_TRUE(root_.isValid());
    source_ = root_.filePath(QStringLiteral("source"));
    server_ = root_.filePath(QStringLiteral("server"));
    launcher_ = root_.filePath(QStringLiteral("launcher"));
    ASSERT_TRUE(QDir().mkpath(source_) && QDir().mkpath(launcher_));
    // Update hands this environment to the program, so a test can still change it before the run.
    // Its configuration folder lies in the temporary tree, apart from the user's own.
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"),
                        root_.filePath(QStringLiteral("config")));
    environment_.remove(QStringLiteral("BRELMAR_LIMIT_RATE"));
}

void FetchTest::Publish() {
    publish::Options options;
    options.sourceDir = source_;
    options.outputDir = server_;
    options.scriptPath = QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
    ASSERT_NO_THROW(publish::Publish(options));
}

RunResult FetchTest::Update(const QString& base, const QStringList& extra) {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"),
                  QStringList{QStringLiteral("--base-address"), base, QStringLiteral("--game-path"),
                              QStringLiteral("bin\\game"), QStringLiteral("--dir"), launcher_} +
                      extra);
    EXPECT_TRUE(process.waitForFinished(120000));
    const QByteArray out = process.readAllStandardOutput(), err = process.readAllStandardError();
    // A crash becomes -1, which cannot be a normal Unix exit code (0 to 255).
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(out), QString::fromUtf8(err), out, err};
}

testing_support::FolderSnapshot FetchTest::LauncherFiles() const {
    testing_support::FolderSnapshot snapshot = testing_support::Snapshot(launcher_);
    // Taken out of both maps, since a mode left behind would still make two snapshots differ.
    snapshot.files.remove(QStringLiteral("bin/data.dat"));
    snapshot.modes.remove(QStringLiteral("bin/data.dat"));
    return snapshot;
}

QByteArray FetchTest::DataFile() const {
    QFile file(launcher_ + QStringLiteral("/bin/data.dat"));
    // A file that cannot be opened and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace fetch_testing
