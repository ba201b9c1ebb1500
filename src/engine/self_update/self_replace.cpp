#include "engine/self_update/self_replace.h"

#include "engine/list/entry_path.h"

#include "engine/pipeline/atomic_file_writer.h"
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

bool SameFile(const QString& a, const QString& b) {
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

// The launcher that stood at the target before its successor, under a temporary name of this
// program (a sweep removes it should the process die before the successor started).
struct OldLauncher {
    QString path;  // empty: there was none, or it could not be kept
    bool Restore(const QString& target) const {
        return !path.isEmpty() && platform::RenameReplace(path, target) == 0;
    }
    void Drop() const {
        if (!path.isEmpty()) {
            platform::RemoveFile(path);
        }
    }
};

OldLauncher KeepOldLauncher(const QString& target) {
    if (!platform::FileExists(target)) {
        return {};
    }
    // A unique name is taken with an empty file, then freed for the link.
    platform::FileHandle slot = platform::FileHandle::CreateUnique(platform::FolderOf(target),
                                                                   AtomicFileWriter::TempPrefix);
    if (!slot.valid()) {
        return {};
    }
    const QString path = slot.path();
    slot.Close();
    platform::RemoveFile(path);
    if (platform::CreateHardLink(target, path) != 0) {
        return {};  // no second name here (a file system without links): nothing to put back
    }
    return {path};
}

}  // namespace

std::optional<QString> ReplaceLauncher(const LauncherFiles& files) {
    const QString written = InFolder(files.folder, WithSlashes(files.written));
    const QString target = InFolder(files.folder, WithSlashes(files.target));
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
    // The launcher at the target stays under a second name until its successor has started, so
    // that a successor that cannot start (not a program for this system) is undone.
    const OldLauncher old = renamed ? KeepOldLauncher(target) : OldLauncher{};
    if (renamed) {
        if (const int error = platform::RenameReplace(written, target); error != 0) {
            dropWritten();
            old.Restore(target);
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
    if (files.beforeStart) {
        files.beforeStart();
    }
    if (const int error = platform::StartDetached(target, {}, files.folder); error != 0) {
        QString kept;
        if (old.Restore(target)) {
            kept = QStringLiteral(" The launcher that ran before was put back.");
        } else if (!renamed) {
            // The new launcher was written at P directly; the running one stays where it is.
            kept = QStringLiteral(" The launcher that runs now was kept.");
        }
        return QStringLiteral("The new launcher %1 could not be started: %2.%3")
            .arg(files.target, ErrorText(error), kept);
    }
    old.Drop();
    if (removeRunning) {
        platform::RemoveFile(runningHere);
    }
    return std::nullopt;
}

}  // namespace engine
