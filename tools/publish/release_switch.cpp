/*
 * Builds a release folder beside a symbolic link and points the link at it as the last step. The
 * link is resolved to the previous release, an unused sibling name is chosen, the new folder is
 * filled with links to the previous files or created empty, and Publish runs on it. A PublishError
 * on that way removes the new folder and travels on to the caller, so the link is replaced only
 * after Publish has returned normally.
 */
#include "publish/release_switch.h"

#include "platform/files.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace publish {

namespace {

QString Quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// "<link name>-<UTC time>", with a counter when two releases fall into one second.
QString NewReleaseName(const QString& folder, const QString& linkName) {
    const QString base =
        linkName + QLatin1Char('-') +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // With the link "live", the first try is like "live-20300102-030405" and the next
    // "live-20300102-030405-2". The isSymLink test is needed because exists() follows links and
    // reports false for one whose target is gone, though the name is taken.
    QString name = base;
    for (int n = 2; QFileInfo::exists(folder + QLatin1Char('/') + name) ||
                    QFileInfo(folder + QLatin1Char('/') + name).isSymLink();
         ++n) {
        name = base + QLatin1Char('-') + QString::number(n);
    }
    return name;
}

// `to` as a copy of the folder `from` whose files are hard links of the originals (copies where
// the file system has no links).
void LinkCopy(const QString& from, const QString& to) {
    if (const int error = platform::CreateFolder(to); error != 0) {
        throw PublishError(
            QStringLiteral("Cannot create the folder %1: %2.").arg(Quoted(to), ErrorText(error)));
    }
    // Others than the owner must be able to enter and list the folder, as a web server under its
    // own account does.
    platform::SetFileMode(to, 0755);
    // Hidden brings along dot files such as the publish cache. Linked folders are not entered,
    // since FollowSymlinks is not given, and a folder comes before its contents, so the parent of
    // each target already exists.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Swaps the leading folder: from "/g/live-a" to "/g/live-b", "/g/live-a/x/f.bz2" becomes
        // "/g/live-b/x/f.bz2". This needs `from` without a final slash, which cleanPath in the
        // caller provides.
        const QString target = to + path.sliced(from.size());
        if (info.isSymLink()) {
            continue;  // the publisher writes none; a hand-made one stays in the old release
        }
        if (info.isDir()) {
            if (const int error = platform::CreateFolder(target); error != 0) {
                throw PublishError(QStringLiteral("Cannot create the folder %1: %2.")
                                       .arg(Quoted(target), ErrorText(error)));
            }
            platform::SetFileMode(target, 0755);
            continue;
        }
        const int error = platform::CreateHardLink(path, target);
        // Only errors that say a link is impossible here lead to a copy: another file system,
        // links not permitted, or too many names for one file. The last can come with time, as
        // each kept release adds a name to an unchanged file.
        if (error == EXDEV || error == EPERM || error == EMLINK) {
            if (!QFile::copy(path, target)) {
                throw PublishError(
                    QStringLiteral("Cannot copy %1 to %2.").arg(Quoted(path), Quoted(target)));
            }
        } else if (error != 0) {
            throw PublishError(QStringLiteral("Cannot link %1 as %2: %3.")
                                   .arg(Quoted(path), Quoted(target), ErrorText(error)));
        }
    }
}

}  // namespace

ReleaseSummary PublishIntoNewRelease(const Options& options) {
    // Cleaning drops a final slash, without which "/srv/game/live/" would have an empty file name.
    // The absolute path does not resolve the link, so it still means the link itself and not the
    // release behind it.
    const QFileInfo link(QDir::cleanPath(QFileInfo(options.outputDir).absoluteFilePath()));
    const QString linkPath = link.filePath();
    const QString folder = link.absolutePath();
    ReleaseSummary summary;
    if (const std::optional<QString> target = platform::SymbolicLinkTarget(linkPath)) {
        // A relative target counts from the folder that holds the link, not from the working
        // folder; an absolute one is kept as it is.
        summary.previous = QDir::cleanPath(QDir(folder).absoluteFilePath(*target));
        if (!platform::FolderExists(summary.previous)) {
            throw PublishError(QStringLiteral("The link %1 names %2, which is no folder.")
                                   .arg(Quoted(linkPath), Quoted(summary.previous)));
        }
    } else if (link.exists()) {
        // For a folder /srv/game/live the advice reads: mv /srv/game/live /srv/game/live-1 && ln
        // -s live-1 /srv/game/live.
        throw PublishError(
            QStringLiteral("%1 is not a symbolic link, so it cannot be switched in one step. "
                           "Make it one once: mv %1 %1-1 && ln -s %2-1 %1")
                .arg(linkPath, link.fileName()));
    } else if (!QDir().mkpath(folder)) {
        throw PublishError(QStringLiteral("Cannot create the folder %1.").arg(Quoted(folder)));
    }

    const QString name = NewReleaseName(folder, link.fileName());
    summary.release = folder + QLatin1Char('/') + name;
    try {
        if (summary.previous.isEmpty()) {
            if (const int error = platform::CreateFolder(summary.release); error != 0) {
                throw PublishError(QStringLiteral("Cannot create the folder %1: %2.")
                                       .arg(Quoted(summary.release), ErrorText(error)));
            }
            platform::SetFileMode(summary.release, 0755);
        } else {
            LinkCopy(summary.previous, summary.release);
        }
        // Only the output folder differs from what the caller asked for; Publish finds the
        // previous release's files there and can keep those that did not change.
        Options into = options;
        into.outputDir = summary.release;
        summary.publish = Publish(into);
    } catch (const PublishError&) {
        // Removing hard links takes away names only; the previous release still holds its own
        // names for the same bytes.
        QDir(summary.release).removeRecursively();
        throw;
    }
    // Relative, so the folder of releases can be moved or mounted elsewhere as a whole.
    if (const int error = platform::ReplaceWithSymbolicLink(linkPath, name); error != 0) {
        QDir(summary.release).removeRecursively();
        throw PublishError(QStringLiteral("Cannot switch %1 to %2: %3.")
                               .arg(Quoted(linkPath), Quoted(summary.release), ErrorText(error)));
    }
    return summary;
}

}  // namespace publish
