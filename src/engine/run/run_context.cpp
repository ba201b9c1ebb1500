/*
 * Gives the steps of a run their shared operations. Status texts and boxes go out as events
 * through `status`, while button and taskbar changes run inside the window's Synchronize. The
 * transfer handle is made on construction and released on destruction.
 */
#include "engine/run/run_context.h"

#include "engine/net/retry_policy.h"

#include <curl/curl.h>

#include <QFileInfo>

namespace engine {

RunContext::RunContext(const DownloadSettings& runSettings, Taskbar* const* windowTaskbar)
    : settings(runSettings),
      taskbar(windowTaskbar),
      stop(*runSettings.stop),
      handle(curl_easy_init()) {
    if (!settings.launcherPath.isEmpty()) {
        pipeline.SetLauncherFileName(QFileInfo(settings.launcherPath).fileName());
    }
}

RunContext::~RunContext() {
    if (handle != nullptr) {
        curl_easy_cleanup(handle);
    }
}

void RunContext::Apply() {
    window.Apply();
}

void RunContext::ApplyButtons() {
    settings.window->Synchronize([this] { engine::ApplyButtons(settings, buttonsEnabled); });
}

void RunContext::SetStatus(Text::Id text) {
    SetStatus(text, GetText(settings.texts, text));
}

void RunContext::SetStatus(std::optional<int> tag, const QString& text) {
    status.StatusChanged(tag, text);
}

void RunContext::ShowBox(const QString& text, const QString& caption, platform::DialogIcon icon) {
    status.BoxToShow(text, caption, icon);
}

void RunContext::SetTaskbarState(TaskbarState state) {
    settings.window->Synchronize([this, state] {
        // Looked up inside the window's call and not when the context is made, so the pointer's
        // current value counts; null means there is no taskbar to tell.
        if (*taskbar != nullptr) {
            (*taskbar)->SetProgressState(state);
        }
    });
}

bool RunContext::WaitToRetry(RetryBudget& budget, bool progressed) {
    const auto delay = budget.NextDelay(progressed);
    // Leaves before the notice, so each RetryingIn below is followed by its RetryWaitEnded, even
    // when a stop cuts the sleep short.
    if (!delay || stopped()) {
        return false;
    }
    status.RetryingIn(*delay, budget.retry(), budget.retries());
    const bool waited = stop.Sleep(*delay);
    status.RetryWaitEnded();
    return waited;
}

SingleFileTransfer::RetryWait RunContext::RetryWaiter() {
    // Captures `this`, so the returned function must not outlive the context.
    return [this](RetryBudget& budget, bool progressed) { return WaitToRetry(budget, progressed); };
}

}  // namespace engine
