/*
 * Records a folder tree as maps keyed by relative path and compares such records as text for
 * assertion messages. Only Snapshot reads the disk; Describe and OldOrNew work on the records they
 * are given, so a tree has to be captured before a run and again after it. Both comparisons give
 * one line per finding, joined by line feeds, and an empty string when there is nothing to tell.
 */
#include "support/folder_snapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace testing_support {

FolderSnapshot Snapshot(const QString& folder) {
    FolderSnapshot snapshot;
    const QDir root(folder);
    // Hidden brings in dot files and System brings in broken links and special files, so leftovers
    // of those kinds are seen too. Without FollowSymlinks the walk does not go down into linked
    // folders.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = root.relativeFilePath(path);
        snapshot.modes[relative] = static_cast<int>(info.permissions());
        // isDir() follows links, so a link to a folder is sorted out here and goes into files, not
        // folders.
        if (info.isDir() && !info.isSymLink()) {
            snapshot.folders << relative;
        } else {
            QFile file(path);
            // A file that cannot be opened is recorded with null content, which compares equal to
            // an empty file.
            snapshot.files[relative] =
                file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
    }
    // The iterator promises no order, and the snapshot's == compares the folder lists element by
    // element.
    snapshot.folders.sort();
    return snapshot;
}

QString Describe(const FolderSnapshot& before, const FolderSnapshot& after) {
    QStringList lines;
    for (auto it = before.files.begin(); it != before.files.end(); ++it) {
        if (!after.files.contains(it.key())) {
            lines << QStringLiteral("gone: ") + it.key();
        } else if (after.files[it.key()] != it.value()) {
            lines << QStringLiteral("changed: ") + it.key();
        }
    }
    for (auto it = after.files.begin(); it != after.files.end(); ++it) {
        if (!before.files.contains(it.key())) {
            lines << QStringLiteral("new: ") + it.key();
        }
    }
    for (const QString& folder : after.folders) {
        if (!before.folders.contains(folder)) {
            lines << QStringLiteral("new folder: ") + folder;
        }
    }
    for (const QString& folder : before.folders) {
        if (!after.folders.contains(folder)) {
            lines << QStringLiteral("gone folder: ") + folder;
        }
    }
    // Modes are compared only for paths on both sides; the loops above already name those that
    // came or went.
    for (auto it = before.modes.begin(); it != before.modes.end(); ++it) {
        if (after.modes.contains(it.key()) && after.modes[it.key()] != it.value()) {
            lines << QStringLiteral("mode changed: ") + it.key();
        }
    }
    return lines.join(QLatin1Char('\n'));
}

QString OldOrNew(const FolderSnapshot& before, const FolderSnapshot& after,
                 const FolderSnapshot& source, const QStringList& untouched) {
    QStringList lines;
    for (auto it = before.files.begin(); it != before.files.end(); ++it) {
        if (!after.files.contains(it.key())) {
            lines << QStringLiteral("gone: ") + it.key();
        }
    }
    for (auto it = after.files.begin(); it != after.files.end(); ++it) {
        const bool old = before.files.contains(it.key()) && before.files[it.key()] == it.value();
        const bool fresh = source.files.contains(it.key()) && source.files[it.key()] == it.value();
        // With "A" before and "B" in the source, "A" and "B" both pass and a partly written "AB"
        // is reported. For a path in untouched, "B" is reported as well.
        if (untouched.contains(it.key()) ? !old : !(old || fresh)) {
            lines << QStringLiteral("neither old nor new: ") + it.key();
        }
    }
    // An untouched file that vanished gets this line besides its "gone" line.
    for (const QString& path : untouched) {
        if (before.files.contains(path) != after.files.contains(path)) {
            lines << QStringLiteral("touched: ") + path;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace testing_support
