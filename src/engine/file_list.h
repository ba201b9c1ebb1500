#pragma once
// The reader of the update list files.xml. Runs on the update worker's thread.

#include "engine/file_utils.h"

#include <QByteArray>

#include <set>

namespace engine {

struct FileNameOrder {
    bool operator()(const File& a, const File& b) const { return FileNameLess(a, b); }
};
// Entries sorted by path, case-insensitively; paths differing only in case are one entry.
using FileSet = std::set<File, FileNameOrder>;

// True for a path that stays inside the launcher's folder: not rooted at either separator, no
// drive ("X:"), and no ".." segment between separators of either kind.
bool IsContainedPath(const QString& path);

// The attribute of an entry (and of the self element) that gives its decompressed size in
// decimal bytes. Optional: readers of old ignore it.
inline constexpr const char* UnpackedSizeAttribute = "unpacked-size";

// Reads the downloaded body of files.xml into `entries` (emptied first) and `selfEntry` (the
// all-zero entry when the list names no launcher). Answers false after showing its own box for
// a body that is no XML or holds a "timestamp" element. Throws EngineError for an invalid digest
// and ConvertError for a time stamp that is not hexadecimal. Entries whose paths are not
// contained, and later duplicates, are dropped.
// The body is taken by value: a caller that hands over the only copy (std::move) lets the
// reader parse in its bytes instead of copying the whole list once more.
bool ParseFileList(QByteArray body, FileSet& entries, File& selfEntry);

// The body decoded as text lines (a byte-order mark picks UTF-8, UTF-16 LE or BE; without one
// UTF-8), every line ended by one LF, in UTF-8: the text the XML parser reads.
QByteArray ListTextFromBody(const QByteArray& body);

}  // namespace engine
