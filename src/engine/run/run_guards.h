#pragma once
// Two checks of an update run that stand around the fetch step: before it, that the game is not
// running (its files would be replaced under it); after it, that data.dat really holds what the
// run applied. Each answers the text of the box that fails the run, or an empty text; the worker
// shows the box, sets the failed status and ends the process the way a failed fetch step does.
// Worker thread only.

#include "engine/list/file_entry.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace engine {

// Non-empty (the box text `fileInUse`, text 13 of the current language) when a process runs the
// game's program `gamePath`, or holds a file of `files` (entries to fetch) open for writing.
QString GameBusyText(const QString& gamePath, const std::vector<File>& files,
                     const QString& fileInUse);

// Records a successful run in data.dat of `gamePath` and in `storedStamp`: the list's newest
// stamp, and the rollback floor raised when the list's signature verified (see data_file.h).
// Nothing is written when the record stays as it was. Non-empty (the box text, naming data.dat
// and the system's reason) when the file cannot be written; `storedStamp` then stays too.
QString StoreAppliedStamp(const QString& gamePath, std::int64_t& storedStamp,
                          std::int64_t listNewest, bool listVerified);

}  // namespace engine
