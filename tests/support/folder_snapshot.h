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

}  // namespace testing_support
