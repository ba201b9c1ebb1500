#pragma once
// The update run on a terminal: an observer of the run's events that draws one progress line
// (bar, status, amount, percent, speed), or prints plain lines when the output is no terminal.
// The events arrive on the worker's and the checking threads; the line's state and the output
// belong to the main thread, which serves the calls they hand in (CallQueue). No event waits
// for the main thread: each is handed in, in order, and progress that follows progress replaces
// the one still waiting, so a run's millions of progress events hold at most one call each
// between two other events. Boxes wait (WaitForOutput) so that they follow what came before.

#include "engine/report/call_queue.h"
#include "engine/report/run_observer.h"
#include "platform/dialogs.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace update_cli {

class TerminalWindow : public engine::RunObserver {
public:
    explicit TerminalWindow(bool terminal);

    // Worker thread (CheckingProgress also from the checking threads).
    void RunStarted() override;
    void StatusChanged(std::optional<int> tag, const QString& text) override;
    void ListProgress(std::int64_t received, std::int64_t total, double bytesPerSecond) override;
    void ListReceived(std::int64_t bytes) override;
    void CheckingProgress(std::size_t checked, std::size_t total) override;
    void FetchStarted(std::int64_t totalBytes) override;
    void FileStarted(const engine::File& entry, bool firstOfFetch) override;
    void BytesReceived(const engine::TransferProgress& progress) override;
    void RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                    std::size_t retries) override;
    void RetryWaitEnded() override;
    void ProgressCleared() override;
    void RunFinished(engine::RunOutcome outcome) override;

    // Returns once the main thread has drawn every event handed in so far. Any thread.
    void WaitForOutput();

    engine::CallQueue queue;

private:
    // What the line shows. Main thread only.
    struct Line {
        QString status, amount, percent, speed;
        bool amountShown = true, speedShown = true;
        std::int64_t barMax = 100, barPosition = 0;
    };

    // Hands `change` to the main thread, after every event handed in before.
    void OnMain(std::function<void()> change);
    // OnMain for a progress change: replaces a progress change still waiting when no other
    // event came after it.
    void OnMainMerged(std::function<void()> change);
    // Something changed; `status` when it was the status line, which is never dropped.
    void Changed(bool status);
    // A notice that must be seen (a retry): printed at once, also as plain output.
    void Notice(const QString& text);
    QString Amounts() const;  // amount, percent and speed as far as they are shown
    void Draw();
    void Finish();

    const bool terminal_;
    Line line_;
    bool lineOpen_ = false;
    QString lastStatus_;
    std::chrono::steady_clock::time_point lastDraw_{};

    // The progress change that waits in the queue and may still be replaced; guarded by
    // mergeMutex_, which also keeps the order in which the calls are handed in.
    struct WaitingProgress {
        std::function<void()> change;
    };
    std::mutex mergeMutex_;
    std::shared_ptr<WaitingProgress> open_;
};

// The run's boxes on stderr ("caption: text"), each after the window has printed what came
// before it. Any thread.
class TerminalBoxes : public platform::DialogService {
public:
    explicit TerminalBoxes(TerminalWindow& window) : window_(window) {}
    platform::DialogAnswer Show(const platform::DialogRequest& request) override;

private:
    TerminalWindow& window_;
    platform::StderrDialogService stderr_;
};

}  // namespace update_cli
