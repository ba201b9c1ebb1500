#pragma once
// The fetch step of a run: the entries the check left, brought into place through the run's
// pipeline. Large entries come by a request each, the others in bulk requests to download.php:
// with one connection one after another on the run's handle, with more side by side.
// Worker thread.

#include "engine/list/file_entry.h"
#include "engine/run/run_context.h"
#include "engine/run/run_outcome.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace engine {

// Creates every folder that the entries' paths name, parents first. False after a box (text:
// the folder, caption: the error number) for one that cannot be made.
bool CreateEntryFolders(RunContext& run, const std::vector<File>& files);

class FetchStep {
public:
    // `run` stays the caller's. `totalBytes` is the summed size of the entries to fetch, what
    // the amount and percent texts count against.
    FetchStep(RunContext& run, std::int64_t totalBytes) : run_(run), totalBytes_(totalBytes) {}

    // Fetches `files` (entries to fetch, end marker last, or empty; large first). Answers
    // UpToDate when every entry is in place with its listed digest (status Text::UpToDate),
    // NothingToFetch when there was nothing to fetch (Text::NothingToFetch), and Failed after
    // its own box, with every target that was not completed left as it was.
    RunOutcome Run(std::vector<File>& files);

private:
    // With one connection: the large entries one by one, then the others in bulk requests.
    bool FetchSingly();
    bool FetchInBulk(std::vector<File>& files);
    // With more than one: every entry over several connections at once (ConcurrentFetch).
    bool FetchAtOnce(std::vector<File>& files);
    bool FailFetch(const QString& boxText);
    bool FailOnMismatch();

    RunContext& run_;
    const std::int64_t totalBytes_;
};

}  // namespace engine
