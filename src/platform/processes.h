#pragma once
// Other processes of this machine, as far as the system lets this user see them. A running
// program can be replaced under itself on this platform (it keeps running on the deleted file,
// and what it appends to an open file that is replaced is lost), so the updater asks here before
// it writes. Callable from any thread; each call scans anew and takes some milliseconds.

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// Whether a process other than this one runs the program file at `path` (also one that runs
// it after it was removed or replaced). Links in `path` are followed.
bool ProgramIsRunning(const QString& path);

// The first of `paths` that a process other than this one holds open for writing, or nothing.
// Links in the paths are followed; processes of other users are not seen.
std::optional<QString> FileOpenForWriting(const QStringList& paths);

}  // namespace platform
