#pragma once
// The update worker's window on a terminal: labels, bars and buttons that draw one progress
// line (status, bar, amount, percent, speed), or print plain lines when the output is no
// terminal. All of it runs on the main thread, which serves the worker's calls (CallQueue).

#include "engine/call_queue.h"
#include "engine/run_observer.h"
#include "engine/window_ports.h"

#include <chrono>
#include <cstdint>

namespace update_cli {

class TerminalWindow;

class TerminalLabel : public engine::Label {
public:
    explicit TerminalLabel(TerminalWindow& window) : window_(window) {}
    void SetText(const QString& text) override;
    QString Text() const override { return text_; }
    void SetVisible(bool visible) override;
    bool Visible() const override { return visible_; }

private:
    TerminalWindow& window_;
    QString text_;
    bool visible_ = true;
};

class TerminalBar : public engine::Bar {
public:
    explicit TerminalBar(TerminalWindow& window) : window_(window) {}
    void SetMin(std::int64_t min) override { min_ = min; }
    void SetMax(std::int64_t max) override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Min() const override { return min_; }
    std::int64_t Max() const override { return max_; }
    std::int64_t Position() const override { return position_; }

private:
    TerminalWindow& window_;
    std::int64_t min_ = 0, max_ = 100, position_ = 0;
};

class TerminalButton : public engine::Button {
public:
    void SetEnabled(bool enabled) override { enabled_ = enabled; }
    bool Enabled() const override { return enabled_; }

private:
    bool enabled_ = true;
};

// The controls are fed by the engine's report adapter; the window also observes the run itself
// for what a terminal must print at once (a retry notice).
class TerminalWindow : public engine::MainWindow, public engine::RunObserver {
public:
    explicit TerminalWindow(bool terminal);
    void WMDownloadFinished() override;
    // Worker thread: the notice that the speed label is about to show is printed when it comes.
    void RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                    std::size_t retries) override;
    // The text of the retry notice announced for the speed label, if one is pending. Main thread.
    bool TakeNotice(const QString& text);
    // A control changed; `status` when it was the status line, which is never dropped.
    void Changed(bool status);
    // A notice that must be seen (a retry): printed at once, also as plain output.
    void Notice(const QString& text);
    bool finished() const { return finished_; }

    engine::CallQueue queue;
    TerminalLabel status{*this}, percent{*this}, download{*this}, speed{*this};
    TerminalBar fileBar{*this}, totalBar{*this};
    TerminalButton startButton, checkButton;

private:
    QString Amounts() const;  // amount, percent and speed as far as they are shown
    void Draw();
    void EndLine();

    bool terminal_;
    QString pendingNotice_;
    bool lineOpen_ = false;
    bool finished_ = false;
    QString lastStatus_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace update_cli
