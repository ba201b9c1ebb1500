/*
 * Takes one update run through its own thread and lets the window thread stop it and wait for it.
 * The run's outcome is stored before the finished flag goes up, and waiting means serving the
 * window's calls until that flag is seen, then joining.
 */
#include "engine/run/update_worker.h"

namespace engine {

std::optional<SettingsError> CheckRunSettings(const DownloadSettings& settings) {
    if (!settings.baseAddress.endsWith(QLatin1Char('/'))) {
        return SettingsError{
            QStringLiteral("Address is not ending with \"/\"! (Did you use Packsmith?)")};
    }
    return std::nullopt;
}

UpdateWorker::UpdateWorker(const DownloadSettings& settings, Taskbar* const* taskbar,
                           std::int64_t* storedStamp, FetchStepCall fetch)
    : rateLimit_(settings.limitBytesPerSecond),
      settings_([&] {
          // The copy points at this worker's own stop_ and rateLimit_, so both must stay declared
          // before settings_, and settings_ before run_.
          DownloadSettings own = settings;
          own.stop = &stop_;
          own.rateLimit = &rateLimit_;
          return own;
      }()),
      run_(settings_, taskbar, storedStamp, std::move(fetch)) {}

UpdateWorker::~UpdateWorker() {
    Stop();
}

void UpdateWorker::Start() {
    // finished_ keeps a worker whose thread has already been joined from running again.
    if (thread_.joinable() || finished_.load()) {
        return;
    }
    thread_ = std::jthread([this] {
        const RunOutcome outcome = run_.Execute();
        outcome_.store(outcome);
        if (outcome != RunOutcome::SelfUpdateStarted && settings_.runEnd != nullptr) {
            settings_.window->Synchronize([this] { settings_.runEnd->RunEnded(); });
        }
        finished_.store(true);
        // Wakes a window thread that serves calls until the run has ended.
        if (settings_.window != nullptr) {
            settings_.window->Queue([] {});
        }
    });
}

void UpdateWorker::Stop() {
    RequestStop();
    WaitForEnd();
}

void UpdateWorker::WaitForEnd() {
    if (!thread_.joinable()) {
        return;
    }
    if (settings_.window != nullptr) {
        // The run may be blocked in Synchronize, which needs this thread; a plain join could then
        // never return.
        settings_.window->ServeUntil([this] { return finished_.load(); });
    }
    thread_.join();
}

}  // namespace engine
