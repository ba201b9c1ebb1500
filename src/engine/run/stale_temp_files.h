#pragma once
// Temporary files that a run killed mid-way (a crash, kill -9, a power cut) left behind. They
// never stand at a target, but each may hold up to a whole file, and no later commit names them:
// a run removes them from the folders the list names before it writes anything (holding the
// folder's lock), and the launcher from its own folder and the game's when it starts (while no
// run holds the lock). Only this program's own prefixes are touched (AtomicFileWriter::TempPrefix,
// KeptPrefix), and only regular files.
//
// The compressed bytes kept of a large file (kept_stream.h) stay while the list still names their
// entry with the same MD5 and size, so that a run can go on from them; any other kept file goes,
// and so does every record older than KeptRecordMostSeconds, with its data. Any thread.

#include "engine/list/file_entry.h"
#include "engine/list/file_list.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace engine {

// The folders that `entries`, `selfEntry` and the game path name, each once, the launcher's
// folder ("") included: every place a temporary file of a run may lie.
QStringList ListedFolders(const FileSet& entries, const File& selfEntry, const QString& gamePath);

// Removes this program's temporary files from each folder (relative to the client folder
// `root`; empty: the current folder); answers how many went. Kept streams stay when a record
// claims them for an entry of `list` that is fetched singly; without a list (the launcher's start,
// before it has one) only the old ones go.
int SweepStaleTempFiles(const QString& root, const QStringList& folders,
                        const FileSet* list = nullptr);

// The same sweep outside a run (the launcher when it starts): only while no run holds the
// client folder's lock (platform/folder_lock.h), since a running one's temporary files are its
// downloads. Answers how many went; nothing when another run holds the folder.
std::optional<int> SweepStaleTempFilesOutsideRun(const QString& root, const QStringList& folders);

}  // namespace engine
