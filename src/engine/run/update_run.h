#pragma once
// One update run, its steps in order: the list, its signature, the sweep of what killed runs
// left, the self-update, the check, the order, the guards, the fetch, data.dat, the end. The
// worker (update_worker.h) runs it on its thread; tests may run it on any thread that is not
// the window's while the window thread serves calls.

#include "engine/list/file_entry.h"
#include "engine/run/download_settings.h"
#include "engine/run/run_context.h"
#include "engine/run/run_outcome.h"
#include "engine/stop_signal.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace engine {

// The fetch step as the run calls it: the entries to fetch (end marker last, or empty; large
// first) and their summed size. FetchStep by default; a test may put in its own.
using FetchStepCall =
    std::function<RunOutcome(RunContext& run, std::vector<File>& files, std::int64_t totalBytes)>;

class UpdateRun {
public:
    // `settings` (with its stop set), the taskbar pointer that `taskbar` points to (it may hold
    // null) and `storedStamp` (the window's stored list time stamp, read and updated by the run)
    // stay the caller's and must outlive the run.
    UpdateRun(const DownloadSettings& settings, Taskbar* const* taskbar, std::int64_t* storedStamp,
              FetchStepCall fetch = {});

    // The whole run, from RunStarted to RunFinished. Once.
    RunOutcome Execute();

    // The summed size of the entries the check left to fetch; after the check.
    std::int64_t totalBytes() const { return totalBytes_; }
    RunContext& context() { return run_; }

private:
    enum class Round {
        First,  // its boxes wait until the fetch has ended well or for a reason of its own
        Again,  // after a fetched file did not match the list, with the list read once more
    };
    RunOutcome Steps();
    // The steps from the list on: the run's outcome, or nothing when a fetched file did not
    // match the list of the first round (`firstList`, the list's SHA-256, set there).
    std::optional<RunOutcome> RunRound(Round round, QByteArray& firstList);

    RunContext run_;
    std::int64_t* const storedStamp_;
    FetchStepCall fetch_;
    std::int64_t totalBytes_ = 0;
};

// Reorders `files` for the fetch step: entries above SingleFetchThreshold first, in the order
// they had; the end marker (size 0) stays last.
void OrderForFetch(std::vector<File>& files);

}  // namespace engine
