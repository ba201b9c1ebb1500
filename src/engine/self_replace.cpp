#include "engine/self_replace.h"

#include "platform/files.h"
#include "platform/process.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace engine {

namespace {

// Without a readable mode of the running file the new launcher must still be startable.
constexpr unsigned FallbackLauncherMode = 0755;

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString InFolder(const QString& folder, const QString& path) {
    return QDir(folder).absoluteFilePath(
        QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

bool SameFile(const QString& a, const QString& b) {
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

}  // namespace

QString ReplaceLauncher(const LauncherFiles& files) {
    const QString written = InFolder(files.folder, files.written);
    const QString target = InFolder(files.folder, files.target);
    const bool renamed = written != target;
    const auto dropWritten = [&] {
        if (renamed) {
            platform::RemoveFile(written);
        }
    };

    const unsigned mode = platform::FileMode(files.running).value_or(FallbackLauncherMode);
    if (const int error = platform::SetFileMode(written, mode); error != 0) {
        dropWritten();
        return QStringLiteral("The new launcher %1 could not be made executable: %2")
            .arg(files.written, ErrorText(error));
    }
    if (renamed) {
        if (const int error = platform::RenameReplace(written, target); error != 0) {
            dropWritten();
            return QStringLiteral("The new launcher could not replace %1: %2")
                .arg(files.target, ErrorText(error));
        }
    }
    // Started under another name in this folder, the old copy goes once the new one runs. A
    // running file elsewhere, or the one now at P, stays. Looked at before the start: the new
    // launcher may be quick to act.
    const QString runningHere = InFolder(files.folder, QFileInfo(files.running).fileName());
    const bool removeRunning =
        SameFile(runningHere, files.running) && !SameFile(files.running, target);
    if (const int error = platform::StartDetached(target, {}, files.folder); error != 0) {
        // The new launcher stays in place with its listed digest; the old one is kept as well.
        return QStringLiteral("The new launcher %1 could not be started: %2")
            .arg(files.target, ErrorText(error));
    }
    if (removeRunning) {
        platform::RemoveFile(runningHere);
    }
    return QString();
}

}  // namespace engine
