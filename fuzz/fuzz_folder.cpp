/*
 * Gives the harnesses one sandbox on disk and one record of dialog boxes, both built on first use
 * and shared by the whole process. The constructor makes a uniquely named root, puts a client
 * folder in it and moves the process there. Files and Outside read back from disk what a run left
 * behind. Clear empties the client folder but not the root around it, so an entry that Outside
 * reports is still there for the next input.
 */
#include "fuzz_folder.h"

#include "engine/pipeline/atomic_file_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace fuzzing {

void Fail(const char* property, const QString& detail) {
    std::fprintf(stderr, "fuzz property broken: %s\n  %s\n", property,
                 detail.toLocal8Bit().constData());
    std::abort();
}

ClientFolder& ClientFolder::Get() {
    static ClientFolder folder;
    return folder;
}

ClientFolder::ClientFolder() {
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                             ? QStringLiteral("/dev/shm")
                             : QDir::tempPath();
    const QByteArray pattern = QFile::encodeName(base + QStringLiteral("/brelmar-fuzz-XXXXXX"));
    // mkdtemp writes the chosen name over the X's in place, so it gets its own buffer and the
    // pattern stays whole for the failure message.
    QByteArray name = pattern;
    if (mkdtemp(name.data()) == nullptr) {
        Fail("the private folder can be made", QString::fromLocal8Bit(pattern));
    }
    root_ = QFile::decodeName(name);
    client_ = root_ + QStringLiteral("/client");
    QDir().mkpath(client_);
    QDir::setCurrent(client_);
    // The folder goes with the process, whichever way libFuzzer ends it.
    std::atexit([] { QDir(Get().root_).removeRecursively(); });
}

void ClientFolder::Clear() {
    QDir dir(client_);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // isDir follows links, so a link to a folder goes to the branch below, which removes the
        // link and not what it points to.
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

std::map<QString, QByteArray> ClientFolder::Files() const {
    std::map<QString, QByteArray> files;
    const QDir base(client_);
    QDirIterator it(client_, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        QFile file(name);
        // A file that cannot be opened still gets an entry, so it cannot drop out of a folder
        // comparison unnoticed.
        files[base.relativeFilePath(name)] =
            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    return files;
}

QStringList ClientFolder::Outside() const {
    QStringList names = QDir(root_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                              QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("client"));
    return names;
}

platform::DialogRecorder& Dialogs() {
    static platform::DialogRecorder recorder;
    // The static initializer installs the recorder once, on the first call; boxes asked for before
    // that are not recorded here.
    static const bool installed = (platform::SetDialogService(&recorder), true);
    (void)installed;
    return recorder;
}

bool IsTempName(const QString& relativePath) {
    return QFileInfo(relativePath).fileName().startsWith(engine::AtomicFileWriter::TempPrefix);
}

}  // namespace fuzzing
