#pragma once
// What the steps of one run share: the settings, the pending report and the two observers that
// every event passes (the status line's, then the window's), the run's pools (its executor), the
// streaming pipeline, the run's transfer handle and its stop. One per run, made and owned by
// UpdateRun; worker thread only, except `stop`, which any thread may raise.

#include "engine/bz2/run_executor.h"
#include "engine/net/single_transfer.h"
#include "engine/pipeline/stream_pipeline.h"
#include "engine/report/pending_report.h"
#include "engine/report/report_observer.h"
#include "engine/report/run_status.h"
#include "engine/report/texts.h"
#include "engine/run/download_settings.h"
#include "engine/stop_signal.h"

#include <QString>
#include <QStringList>

#include <optional>

typedef void CURL;

namespace engine {

class RetryBudget;

class RunContext {
public:
    // `settings` (whose `stop`, which must be set, is the run's stop: the transfers see it there,
    // the waits and the check here) and the taskbar pointer that `taskbar` points to stay the
    // caller's and must outlive the context.
    RunContext(const DownloadSettings& settings, Taskbar* const* taskbar);
    ~RunContext();  // releases the handle
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    // Applies the pending report on the window thread and waits (the "apply" of every step).
    void Apply();
    // Applies `buttonsEnabled` to both buttons on the window thread and waits.
    void ApplyButtons();
    // Sets the status line's tag and its text of the current language; shown by the next Apply.
    void SetStatus(Text::Id text);
    // Sets the status line to `text`; `tag` as RunObserver::StatusChanged (none: it stays).
    void SetStatus(std::optional<int> tag, const QString& text);
    // A box of the run: through the observers, which show it and wait for the answer.
    void ShowBox(const QString& text, const QString& caption,
                 platform::DialogIcon icon = platform::DialogIcon::None);
    // Sets the taskbar's progress state on the window thread and waits.
    void SetTaskbarState(TaskbarState state);
    // The run was asked to stop.
    bool stopped() const { return stop.raised(); }
    // Before another attempt of a failed transfer: shows the retry notice and waits the budget's
    // next delay. False when the delays are used up or the run was asked to stop meanwhile
    // (a stop cuts the wait short).
    bool WaitToRetry(RetryBudget& budget, bool progressed);
    // WaitToRetry for a single-file transfer.
    SingleFileTransfer::RetryWait RetryWaiter();

    const DownloadSettings& settings;
    Taskbar* const* const taskbar;
    const StopSignal& stop;
    PendingReport report;
    // The report adapter feeds the controls, then hands each event on to settings.observer.
    ReportObserver window{settings, report, taskbar, settings.observer};
    // Every event of the run goes here: the status line's texts are decided on the way.
    RunStatus status{settings, window};
    // The run's pools (decoding, flushing): lent to the pipeline, the concurrent transfers and
    // the commits, and joined after all of them have gone.
    RunExecutor executor;
    StreamPipeline pipeline{settings, executor, status};
    // The run's one shared transfer handle (list, signature, bulk requests); null when it could
    // not be made or once the self-update has released it.
    CURL* handle = nullptr;
    bool buttonsEnabled = false;
    // The latest fetch failed because a fetched file did not have the listed digest or size.
    bool fetchMismatched = false;
};

}  // namespace engine
