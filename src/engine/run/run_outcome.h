#pragma once
// How an update run ended. The run answers it once it is over; the command-line updater turns
// it into its exit status and the window into its end-of-run state.

namespace engine {

enum class RunOutcome {
    UpToDate,           // every entry to fetch was fetched and is in place
    NothingToFetch,     // every entry of the list was found current
    Failed,             // the run ended after a failure (its box has been shown); another run
                        // may follow
    FetchFailed,        // the fetch step, or a guard around it, failed after its box: the folder
                        // is not up to date; the front end ends (exit status 2)
    SelfUpdateStarted,  // the new launcher runs; this one ends without the end-of-run steps
    Stopped,            // asked to stop (the window is going) before the fetch
};

// True for the two outcomes after which the game may be started.
constexpr bool IsCurrent(RunOutcome outcome) {
    return outcome == RunOutcome::UpToDate || outcome == RunOutcome::NothingToFetch;
}

}  // namespace engine
