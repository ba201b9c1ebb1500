/*
 * Closes a run on the display: EndRun resets it for another run, while FailRun shows a failure and
 * leaves handle, bars and buttons alone.
 */
#include "engine/run/end_step.h"

#include <curl/curl.h>

namespace engine {

void EndRun(RunContext& run) {
    if (run.handle != nullptr) {
        curl_easy_cleanup(run.handle);
        // Nulled so that a second EndRun cannot free the same handle again.
        run.handle = nullptr;
    }
    const DownloadSettings& settings = run.settings;
    SetLabelVisible(*settings.window, settings.downloadLabel, false);
    SetLabelVisible(*settings.window, settings.speedLabel, false);
    // One of one stands full whatever sizes the run had.
    run.report.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
    run.report.SetDownloadText(QString()).SetSpeedText(QString());
    run.status.ProgressCleared();
    run.Apply();
    run.SetTaskbarState(TaskbarState::NoProgress);
    run.buttonsEnabled = true;
    run.ApplyButtons();
}

void FailRun(RunContext& run, const QString& boxText) {
    run.SetStatus(Text::CouldNotUpdate);
    run.ShowBox(boxText, QStringLiteral("Error"), platform::DialogIcon::Error);
    run.Apply();
}

}  // namespace engine
