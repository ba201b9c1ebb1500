#pragma once
// The update worker: owns the thread that one update run (update_run.h) takes and the stop
// that ends it. The window (or a front end) makes it, starts it and owns it; the run reaches the
// controls only through the report and the window thread of its settings. Make, start, stop
// and destroy it on the window thread.

#include "engine/net/rate_limit.h"
#include "engine/run/download_settings.h"
#include "engine/run/run_outcome.h"
#include "engine/run/update_run.h"
#include "engine/stop_signal.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

namespace engine {

// Why no run can be made from a set of settings; the front end shows it (caption "Error") and
// ends with its configuration exit status.
struct SettingsError {
    QString text;
};

// A base address without its trailing "/", which every request is appended to.
std::optional<SettingsError> CheckRunSettings(const DownloadSettings& settings);

class UpdateWorker {
public:
    // `taskbar` is the address of the window's taskbar pointer, which may hold null;
    // `storedStamp` the window's stored list time stamp, read and updated by the run. Both stay
    // the caller's and must outlive the worker. The settings must have passed
    // CheckRunSettings. `fetch` replaces the fetch step (tests).
    UpdateWorker(const DownloadSettings& settings, Taskbar* const* taskbar,
                 std::int64_t* storedStamp, FetchStepCall fetch = {});
    // Stop(), then the thread is gone.
    ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    // Runs the run on a thread of its own; once.
    void Start();
    // Asks the run to stop: every transfer, wait and checking thread sees it, and the run ends
    // within about a second, without a box. Any thread.
    void RequestStop() { stop_.Raise(); }
    bool stopRequested() const { return stop_.raised(); }
    // RequestStop, then serves the window thread's calls until the run has ended and joins its
    // thread, so it cannot wait on a window that waits on it. Window thread; returns at once
    // when the run never started or has been stopped before.
    void Stop();
    // The run has ended (its outcome is known). Any thread.
    bool finished() const { return finished_.load(); }
    // Serves the window thread's calls until the run has ended, then joins its thread. Window
    // thread.
    void WaitForEnd();
    // How the run ended; Failed before finished().
    RunOutcome outcome() const { return outcome_.load(); }
    // The summed size of the entries the check left to fetch; after finished().
    std::int64_t totalBytes() const { return run_.totalBytes(); }
    const DownloadSettings& settings() const { return settings_; }

private:
    StopSignal stop_;
    RateLimit rateLimit_;              // the run's, from settings.limitBytesPerSecond
    const DownloadSettings settings_;  // with `stop` at stop_, `rateLimit` at rateLimit_
    UpdateRun run_;
    std::atomic<bool> finished_{false};
    std::atomic<RunOutcome> outcome_{RunOutcome::Failed};
    std::jthread thread_;
};

}  // namespace engine
