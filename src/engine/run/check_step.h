#pragma once
// The check step of a run: the status line and the total bar while CheckFiles settles the
// local files on the run's checking threads. Worker thread (or a test's thread that is not the
// window's while the window thread serves calls).

#include "engine/check/check_files.h"
#include "engine/run/run_context.h"

#include <cstdint>
#include <vector>

namespace engine {

// The entries of `files` left to fetch (critical first, end marker last, or empty) and their
// summed size. `quick` trusts `storedStamp` for ordinary entries. A stop of the run ends the
// check early; the caller looks at the stop before it uses the answer.
CheckResult CheckLocalFiles(RunContext& run, std::vector<File> files, bool quick,
                            std::int64_t storedStamp);

}  // namespace engine
