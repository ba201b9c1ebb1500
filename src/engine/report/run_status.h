#pragma once
// The run's status line, decided on the worker's side: every event of a run passes through
// here on its way to the report adapter (or another observer), and the events that change the
// status line (a file's stream begins, a retry's wait begins and ends) get their text here, as
// a StatusChanged before the event itself. The adapter only shows what it is told. Worker
// thread, like the events (CheckingProgress also from the checking threads: passed on as is).

#include "engine/report/run_observer.h"
#include "engine/report/texts.h"
#include "engine/run/download_settings.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace engine {

// Status tag of the status line while a file is being written: its text and a path.
inline constexpr int DownloadingTag = -Text::Downloading;

class RunStatus : public RunObserver {
public:
    // `settings` (its texts and status label) and `next` stay the caller's and must outlive
    // this.
    RunStatus(const DownloadSettings& settings, RunObserver& next);

    void RunStarted() override { next_.RunStarted(); }
    void StatusChanged(std::optional<int> tag, const QString& text) override;
    void ListProgress(std::int64_t received, std::int64_t total, double bytesPerSecond) override {
        next_.ListProgress(received, total, bytesPerSecond);
    }
    void ListReceived(std::int64_t bytes) override { next_.ListReceived(bytes); }
    void CheckingProgress(std::size_t checked, std::size_t total) override {
        next_.CheckingProgress(checked, total);
    }
    void FetchStarted(std::int64_t totalBytes) override { next_.FetchStarted(totalBytes); }
    // The status line reads the Downloading text and the entry's path.
    void FileStarted(const File& entry, bool firstOfFetch) override;
    void BytesReceived(const TransferProgress& progress) override { next_.BytesReceived(progress); }
    void FileDone(const File& entry) override { next_.FileDone(entry); }
    // The status line reads the resume notice (ResumeNoticeText): the entry's path and the
    // amount it goes on from.
    void FileResumed(const File& entry, std::int64_t bytes) override;
    // When the texts hold the notice's line (RetryNoticeLine) the status line reads it, as
    // nobody's managed text (tag 0), and gets its own tag and text back when the wait ends.
    void RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                    std::size_t retries) override;
    void RetryWaitEnded() override;
    // Passed on, or kept while boxes are held. Any thread.
    void BoxToShow(const QString& text, const QString& caption, platform::DialogIcon icon) override;

    // From now on boxes are kept instead of passed on, until ShowHeldBoxes or DropHeldBoxes: a
    // fetch whose failure may yet turn out to be a release switched under the run shows its
    // boxes only once that is known not to be so.
    void HoldBoxes();
    // Passes on the kept boxes, in their order, and holds no more.
    void ShowHeldBoxes();
    // Forgets the kept boxes and holds no more.
    void DropHeldBoxes();
    void ProgressCleared() override { next_.ProgressCleared(); }
    void RunFinished(RunOutcome outcome) override { next_.RunFinished(outcome); }

private:
    struct StatusLine {
        int tag = 0;
        QString text;
    };

    const DownloadSettings& settings_;
    RunObserver& next_;
    QString text_;                                 // what the status line reads now
    std::optional<StatusLine> statusBeforeRetry_;  // while a retry notice stands in the line

    struct HeldBox {
        QString text;
        QString caption;
        platform::DialogIcon icon;
    };
    std::mutex heldMutex_;
    bool holding_ = false;  // under heldMutex_
    std::vector<HeldBox> held_;
};

}  // namespace engine
