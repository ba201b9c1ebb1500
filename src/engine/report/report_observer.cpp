/*
 * Turns run events into values in a PendingReport and applies them to the window's controls. Apply
 * waits for the window thread, while ApplyWithoutWaiting leaves the values in a mailbox that a
 * queued call empties. The mailbox has a mutex; report_ and statusForNext_ have none and belong to
 * the thread that delivers the events, which waits while the window thread reads report_. A status
 * line is held back until the next apply of either kind, so the order of apply and next_ inside a
 * handler decides which of the two next_ hears first.
 */
#include "engine/report/report_observer.h"

#include "engine/net/retry_policy.h"
#include "engine/report/printable_text.h"

#include <mutex>
#include <utility>

namespace engine {

// Values handed to the window thread without waiting. The queued call holds the mailbox, not
// the adapter, and finds nothing to do once a waiting apply or the adapter's end took them.
struct ReportObserver::Mailbox {
    std::mutex mutex;
    PendingReport fields;
    bool queued = false;
    const DownloadSettings* settings;
    Taskbar* const* taskbar;

    // Runs on the window thread. The lock is held through ApplyReport, so the worker cannot refill
    // the fields halfway and the destructor waits until the controls are done.
    void Deliver() {
        const std::lock_guard lock(mutex);
        if (!queued || settings == nullptr) {
            return;
        }
        queued = false;
        // The taskbar pointer is read at the moment of the apply, so a later change by the caller
        // counts.
        ApplyReport(fields, *settings, taskbar != nullptr ? *taskbar : nullptr);
    }
};

ReportObserver::ReportObserver(const DownloadSettings& settings, PendingReport& report,
                               Taskbar* const* taskbar, RunObserver* next)
    : settings_(settings),
      report_(report),
      taskbar_(taskbar),
      next_(next),
      mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->settings = &settings;
    mailbox_->taskbar = taskbar;
}

// A call still in the window's queue then finds settings null and returns; its shared pointer
// keeps the mailbox alive until then. Values not yet applied are dropped.
ReportObserver::~ReportObserver() {
    const std::lock_guard lock(mailbox_->mutex);
    mailbox_->settings = nullptr;
    mailbox_->queued = false;
}

void ReportObserver::RunStarted() {
    if (next_ != nullptr) {
        next_->RunStarted();
    }
}

void ReportObserver::StatusChanged(std::optional<int> tag, const QString& text) {
    const QString shown = Printable(text, OneLine);
    if (tag && settings_.statusLabel != nullptr) {
        settings_.statusLabel->SetTag(*tag);
    }
    report_.SetStatusText(shown);
    // If a change with tag -4 is followed by one without a tag, next_ hears a single StatusChanged
    // with -4 and the second text.
    if (next_ != nullptr) {
        // A second change before the apply keeps the first one's tag when it has none.
        statusForNext_ = StatusLine{tag || !statusForNext_ ? tag : statusForNext_->tag, shown};
    }
}

void ReportObserver::ListProgress(std::int64_t received, std::int64_t total,
                                  double bytesPerSecond) {
    report_.SetFilePosition(received)
        .SetTotalPosition(received)
        .SetDownloadText(ListAmountText(static_cast<double>(received), static_cast<double>(total)))
        .SetSpeedText(SpeedText(bytesPerSecond));
    ApplyWithoutWaiting();
    if (next_ != nullptr) {
        next_->ListProgress(received, total, bytesPerSecond);
    }
}

void ReportObserver::ListReceived(std::int64_t bytes) {
    if (next_ != nullptr) {
        next_->ListReceived(bytes);
    }
}

void ReportObserver::CheckingProgress(std::size_t checked, std::size_t total) {
    if (next_ != nullptr) {
        next_->CheckingProgress(checked, total);
    }
}

void ReportObserver::FetchStarted(std::int64_t totalBytes) {
    if (next_ != nullptr) {
        next_->FetchStarted(totalBytes);
    }
}

void ReportObserver::FileStarted(const File& entry, bool firstOfFetch) {
    // `next` hears of the entry before its status line, as a window shows the amounts first.
    if (next_ != nullptr) {
        next_->FileStarted(entry, firstOfFetch);
    }
    if (firstOfFetch) {
        SetLabelVisible(settings_.downloadLabel, true);
        SetLabelVisible(settings_.speedLabel, true);
        report_.SetFilePosition(0).SetFileMax(entry.size).SetSpeedText(QString());
        Apply();
    } else {
        // Applied with the end of the block that finished the previous entry.
        report_.SetFilePosition(0).SetFileMax(entry.size);
    }
}

void ReportObserver::BytesReceived(const TransferProgress& progress) {
    report_.SetTotalPosition(progress.fetchBytes)
        .SetFilePosition(progress.fileBytes)
        .SetDownloadText(StreamAmountText(progress.fetchBytes, progress.totalBytes))
        .SetPercentText(PercentText(progress.fetchBytes, progress.totalBytes));
    // Between two measurements no new speed text is stored, so the label keeps the last rate.
    if (progress.bytesPerSecond) {
        report_.SetSpeedText(SpeedText(*progress.bytesPerSecond));
    }
    ApplyWithoutWaiting();
    if (next_ != nullptr) {
        next_->BytesReceived(progress);
    }
}

void ReportObserver::FileDone(const File& entry) {
    if (next_ != nullptr) {
        next_->FileDone(entry);
    }
}

void ReportObserver::FileResumed(const File& entry, std::int64_t bytes) {
    // Applied first, so next_ hears the resume status line before the event itself.
    Apply();
    if (next_ != nullptr) {
        next_->FileResumed(entry, bytes);
    }
}

void ReportObserver::RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                                std::size_t retries) {
    if (next_ != nullptr) {
        next_->RetryingIn(delay, retry, retries);
    }
    SetLabelVisible(settings_.speedLabel, true);
    report_.SetSpeedText(RetryNoticeText(delay, retry, retries));
    Apply();
}

void ReportObserver::RetryWaitEnded() {
    report_.SetSpeedText(QString());
    Apply();
    if (next_ != nullptr) {
        next_->RetryWaitEnded();
    }
}

// Boxes may come from several checking threads at once, so this touches neither report_ nor
// statusForNext_. next_ hears of the box after ShowBox has returned.
void ReportObserver::BoxToShow(const QString& text, const QString& caption,
                               platform::DialogIcon icon) {
    const QString shownText = Printable(text, BoxText), shownCaption = Printable(caption, OneLine);
    platform::ShowBox(shownText, shownCaption, icon);
    if (next_ != nullptr) {
        next_->BoxToShow(shownText, shownCaption, icon);
    }
}

void ReportObserver::ProgressCleared() {
    if (next_ != nullptr) {
        next_->ProgressCleared();
    }
}

void ReportObserver::RunFinished(RunOutcome outcome) {
    if (next_ != nullptr) {
        next_->RunFinished(outcome);
    }
}

// If three blocks arrive before the window thread is free, the first queues a call, the next two
// replace values in the mailbox, and that one call shows the third block's amounts.
void ReportObserver::ApplyWithoutWaiting() {
    WindowThread* window = settings_.window;
    if (window == nullptr || window->OnWindowThread()) {
        Apply();
        return;
    }
    bool queue = false;
    {
        const std::lock_guard lock(mailbox_->mutex);
        report_.MovePendingInto(mailbox_->fields);
        // After Apply has emptied the mailbox an old call may still wait while queued is false, so
        // a second one is queued. Whichever runs first shows the new values and the other finds
        // nothing to do.
        queue = !std::exchange(mailbox_->queued, true);
    }
    if (queue) {
        window->Queue([mailbox = mailbox_] { mailbox->Deliver(); });
    }
    TellNextOfStatus();
}

void ReportObserver::Apply() {
    {
        // Progress still on its way goes with this apply, before what came after it.
        const std::lock_guard lock(mailbox_->mutex);
        if (std::exchange(mailbox_->queued, false)) {
            report_.TakeOlderPending(mailbox_->fields);
        }
    }
    // The mailbox lock must be released by now: a Deliver already started on the window thread
    // would wait for it while this thread waits in Synchronize, and neither could go on.
    const auto apply = [this] {
        ApplyReport(report_, settings_, taskbar_ != nullptr ? *taskbar_ : nullptr);
    };
    if (settings_.window != nullptr) {
        settings_.window->Synchronize(apply);
    } else {
        apply();
    }
    TellNextOfStatus();
}

void ReportObserver::TellNextOfStatus() {
    if (statusForNext_ && next_ != nullptr) {
        // Emptied before the call, so an apply started from inside StatusChanged does not tell the
        // same line twice.
        const StatusLine status = *std::exchange(statusForNext_, std::nullopt);
        next_->StatusChanged(status.tag, status.text);
    }
}

void ReportObserver::SetLabelVisible(Label* label, bool visible) {
    if (settings_.window != nullptr) {
        // The qualifier is needed because the member of the same name hides the free function.
        engine::SetLabelVisible(*settings_.window, label, visible);
    } else if (label != nullptr) {
        label->SetVisible(visible);
    }
}

}  // namespace engine
