#pragma once
// Two checks of an update run that stand around the fetch step: before it, that the game is not
// running (its files would be replaced under it); after it, that data.dat really holds what the
// run applied. Each fails the run the same way as a failed fetch step: a box, status text 3, and
// the caller ends the process with the worker's fetchFailedExitCode. Worker thread only.

#include "engine/file_utils.h"

#include <cstdint>
#include <vector>

namespace engine {

class TDownloaderThread;

// False after the box (text 13 of the current language, "FILE IN USE!...") when a process runs
// the game's program, or holds a file of `files` (entries to fetch) open for writing.
bool GameIsIdle(TDownloaderThread& worker, const std::vector<File>& files);

// Records a successful run in data.dat and in the stored stamp: the list's newest stamp, and the
// rollback floor raised when the list's signature verified (see data_file.h). Nothing is written
// when the record stays as it was. False after the box ("Error", naming data.dat and the
// system's reason) when the file cannot be written; the stored stamp then stays too.
bool StoreAppliedStamp(TDownloaderThread& worker, std::int64_t listNewest, bool listVerified);

}  // namespace engine
