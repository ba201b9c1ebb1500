#pragma once
// The update run on a terminal: an observer of the run's events that draws one progress line
// (bar, status, amount, percent, speed), or prints plain lines when the output is no terminal.
// The events arrive on the worker's and the checking threads; the line's state and the output
// belong to the main thread, which serves the calls they hand in (CallQueue).

#include "engine/report/call_queue.h"
#include "engine/report/run_observer.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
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

    engine::CallQueue queue;

private:
    // What the line shows. Main thread only.
    struct Line {
        QString status, amount, percent, speed;
        bool amountShown = true, speedShown = true;
        std::int64_t barMax = 100, barPosition = 0;
    };

    // Runs `change` on the main thread and waits, as the worker waits for a window.
    void OnMain(const std::function<void()>& change);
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
};

}  // namespace update_cli
