/*
 * Runs the local check behind its display: critical entries are moved to the front, the status
 * line and total bar are set and applied, and CheckFiles then blocks until it has its answer.
 */
#include "engine/run/check_step.h"

namespace engine {

CheckResult CheckLocalFiles(RunContext& run, std::vector<File> files, bool quick,
                            std::int64_t storedStamp) {
    const DownloadSettings& settings = run.settings;
    PutCriticalFirst(files);
    run.SetStatus(Text::Checking);
    run.report.SetTotalMax(static_cast<std::int64_t>(files.size())).SetTotalPosition(0);
    // Taken before `files` is moved into CheckFiles, because the closing progress call still needs
    // the number.
    const std::size_t count = files.size();
    run.status.CheckingProgress(0, count);
    run.Apply();
    CheckResult checked =
        CheckFiles(std::move(files), settings.folder, quick, storedStamp, settings.checkingThreads,
                   settings.totalBar, *settings.window, run.status, run.stop);
    run.status.CheckingProgress(count, count);
    run.SetStatus(std::nullopt, QString());
    run.Apply();
    return checked;
}

}  // namespace engine
