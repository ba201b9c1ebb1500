#pragma once
// The verification of local files: checking threads settle every entry that needs no fetch.
// CheckFiles runs on the worker thread; the checking threads reach the total bar only through
// the window thread.

#include "engine/list/file_entry.h"
#include "engine/report/run_observer.h"
#include "engine/report/window_ports.h"
#include "engine/stop_signal.h"

#include <cstdint>
#include <vector>

namespace engine {

// What the checking step answers: exactly the entries to fetch, critical ones first, followed
// by the end marker when any is left (empty otherwise), and their summed size.
struct CheckResult {
    std::vector<File> files;
    std::int64_t totalBytes = 0;
};

// The verification of `files` (the list's entries, which lie in the client folder `folder`;
// empty: the current folder) on `threadCount` checking threads (0: one
// per logical processor), each a std::jthread of this call that ends before it returns. A quick
// check trusts `storedStamp` for ordinary entries whose stamp is not above it, and compares the
// digest of one above it whose local file has the listed unpacked size (any other is fetched
// unread); critical entries and a full check compare digests. Only this call settles an entry
// (File::settled), and it answers none. The threads move `totalBar` through `window` and report
// each claim, in order, to `observer` as CheckingProgress, outside the claim lock; nothing else of
// the window is touched. A file that cannot be read is named in a box (caption: the error number)
// through `observer` and fetched. Once `stop` is raised no entry is claimed any more: the threads
// end after the file each is reading, and the answer is incomplete. Worker thread.
CheckResult CheckFiles(std::vector<File> files, const QString& folder, bool quick,
                       std::int64_t storedStamp, int threadCount, Bar* totalBar,
                       WindowThread& window, RunObserver& observer, const StopSignal& stop);

// Critical entries first, keeping their order; the others follow in no promised order.
void PutCriticalFirst(std::vector<File>& files);

}  // namespace engine
