#pragma once
// The adapter from run events to the window: it turns each event into the report record
// (report.h) and applies it on the window thread, waiting for it, as the controls expect. The
// progress of a transfer (BytesReceived, once per network block) is the exception: it is handed
// to the window thread without waiting, and values that arrive before the window thread took
// the previous ones replace them, so a busy window never slows the transfer; the next waiting
// apply (any other event) shows whatever is still pending first. It
// shows the status line it is told (StatusChanged) and decides none itself
// (labels shown and hidden, taskbar progress with the total bar). Every event is then handed
// on to `next`, when there is one (a front end that draws some events itself).
//
// Every text that leaves the engine for a window, a terminal or a front end's own output passes
// here, and may hold a server's bytes (a reply's text, a list's path): the status line and the
// boxes go on as Printable makes them (printable_text.h), one line for a status and a caption,
// the lines of a box each. The system's own texts are printable and pass unchanged. Worker
// thread.

#include "engine/report/pending_report.h"
#include "engine/report/run_observer.h"
#include "engine/run/download_settings.h"

#include <QString>

#include <memory>
#include <optional>

namespace engine {

class ReportObserver : public RunObserver {
public:
    // `settings` (its labels, bars, texts and window thread), `report` and the taskbar pointer
    // that `taskbar` points to (it, or what it points to, may be null) belong to the caller and
    // must outlive the adapter; so must `next`, which may be null.
    ReportObserver(const DownloadSettings& settings, PendingReport& report, Taskbar* const* taskbar,
                   RunObserver* next = nullptr);

    void RunStarted() override;
    // Stores the text (and the tag) for the next apply; the caller applies. `next` hears it
    // with that apply, as a window sees it.
    void StatusChanged(std::optional<int> tag, const QString& text) override;
    void ListProgress(std::int64_t received, std::int64_t total, double bytesPerSecond) override;
    void ListReceived(std::int64_t bytes) override;
    void CheckingProgress(std::size_t checked, std::size_t total) override;
    void FetchStarted(std::int64_t totalBytes) override;
    void FileStarted(const File& entry, bool firstOfFetch) override;
    void BytesReceived(const TransferProgress& progress) override;
    void FileDone(const File& entry) override;
    // Applies the status line it came with (run_status.h), then hands the event on.
    void FileResumed(const File& entry, std::int64_t bytes) override;
    // Hands the event on first, then shows the notice in the speed label (the status line's
    // notice comes as a StatusChanged before, run_status.h).
    void RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                    std::size_t retries) override;
    void RetryWaitEnded() override;
    void BoxToShow(const QString& text, const QString& caption, platform::DialogIcon icon) override;
    void ProgressCleared() override;
    void RunFinished(RunOutcome outcome) override;

    // Applies the pending report on the window thread and waits; then tells `next` of a status
    // line that changed. Worker thread.
    void Apply();

    // Destroy it on the window thread, or once no transfer's progress can still be applied.
    ~ReportObserver() override;

private:
    void SetLabelVisible(Label* label, bool visible);
    void ApplyWithoutWaiting();
    void TellNextOfStatus();
    struct Mailbox;

    const DownloadSettings& settings_;
    PendingReport& report_;
    Taskbar* const* taskbar_;
    RunObserver* next_;
    struct StatusLine {
        std::optional<int> tag;
        QString text;
    };
    std::optional<StatusLine> statusForNext_;  // told to `next` with the next apply
    std::shared_ptr<Mailbox> mailbox_;         // progress on its way to the window thread
};

}  // namespace engine
