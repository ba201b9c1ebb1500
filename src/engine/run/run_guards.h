#pragma once
// Two checks of an update run that stand around the fetch step: before it, that the game is not
// running (its files would be replaced under it); after it, that data.dat really holds what the
// run applied. Each answers the text of the box that fails the run, or an empty text; the worker
// shows the box, sets the failed status and ends the process the way a failed fetch step does.
// Worker thread only.

#include "engine/list/file_entry.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

// Both guards take the list's paths and the game path in the client folder `folder` (empty: the
// current folder).
//
// True when a process runs the game's program `gamePath`, or holds a file of `files` (entries
// to fetch) open for writing; the run then stops with text 13 ("FILE IN USE!").
bool GameIsBusy(const QString& folder, const QString& gamePath, const std::vector<File>& files);

// Records a successful run in data.dat of `gamePath` and in `storedStamp`: the list's newest
// stamp, and the rollback floor raised when the list's signature verified (see data_file.h).
// Nothing is written when the record stays as it was. When the file cannot be written: the box
// text, naming data.dat and the system's reason; `storedStamp` then stays too.
std::optional<QString> StoreAppliedStamp(const QString& folder, const QString& gamePath,
                                         std::int64_t& storedStamp, std::int64_t listNewest,
                                         bool listVerified);

}  // namespace engine
