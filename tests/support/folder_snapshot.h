#pragma once
// What a folder holds: every file's relative path (with `/`) and content, every folder, and
// each entry's permission bits. Tests compare a folder before and after a run with it.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace testing_support {

struct FolderSnapshot {
    QMap<QString, QByteArray> files;  // relative path -> content
    QMap<QString, int> modes;         // relative path -> permission bits (files and folders)
    QStringList folders;

    bool operator==(const FolderSnapshot&) const = default;
};

FolderSnapshot Snapshot(const QString& folder);

// Human-readable list of differences, empty when equal (for assertion messages).
QString Describe(const FolderSnapshot& before, const FolderSnapshot& after);

// What breaks "every file of `after` holds its content of `before` or the whole content of
// `source`, and each of `untouched` (relative paths) that of `before`; no file of `before` is
// gone": one line per file, empty when it holds. Files put in place beside a transfer that
// failed are in place all the same; nothing may be half-written or lost.
QString OldOrNew(const FolderSnapshot& before, const FolderSnapshot& after,
                 const FolderSnapshot& source, const QStringList& untouched);

}  // namespace testing_support
