#pragma once
// The window's side of the engine's door (engine/window_ports.h): the widgets of the launcher
// window seen as the engine's label, bar and button, the Qt main thread as its window thread,
// and the end-of-run event delivered to the main window. The ports do not own their widgets;
// the window does and keeps them alive while a run lasts.

#include "controls/image_button.h"
#include "controls/image_progress_bar.h"
#include "engine/report/window_ports.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ui {

// A port whose latest values wait for the next frame of the window.
class PendingUpdate {
public:
    virtual ~PendingUpdate() = default;
    // Hands the waiting values to the widget. Window thread.
    virtual void ApplyPending() = 0;
};

// The frame of the window's updates. The worker sets a label or a bar for every block it
// receives; each such change waits here, and the widgets take the latest value of every field
// at most once per frame interval, so the worker waits for at most one repaint per frame. Window
// thread only.
class UpdateFrame {
public:
    static constexpr std::chrono::milliseconds Interval{33};  // about 30 applies a second

    // The frame of the window's ports.
    static UpdateFrame& Window();

    // `port` has a value waiting: it is applied at the next frame. A port is handed in once
    // until it has been applied.
    void Pending(PendingUpdate* port);
    // `port` goes away: nothing of it is applied any more.
    void Forget(PendingUpdate* port);
    // Applies every waiting value now (before the window reads or replaces what the ports
    // show, e.g. at the end of a run or a language switch).
    void Flush();

private:
    std::vector<PendingUpdate*> pending_;
    QTimer timer_;
    QElapsedTimer sinceApply_;
};

// A label of the window. Window thread, except the Tag (engine::Label). A text is shown at the
// next frame (UpdateFrame); Text() answers the latest text at once. Visibility changes at once.
class LabelPort : public engine::Label, private PendingUpdate {
public:
    explicit LabelPort(QLabel* label = nullptr) : label_(label) {}
    ~LabelPort() override;
    void Attach(QLabel* label) { label_ = label; }
    QLabel* widget() const { return label_; }

    // A filter applied to every text the engine sets (the status line renders it in the
    // current language); none by default.
    void SetTextFilter(std::function<QString(const QString&)> filter) {
        filter_ = std::move(filter);
    }

    void SetText(const QString& text) override;
    QString Text() const override;
    void SetVisible(bool visible) override;
    // Whether the label is shown when its window is (hidden() is false).
    bool Visible() const override;

private:
    void ApplyPending() override;

    QPointer<QLabel> label_;
    std::function<QString(const QString&)> filter_;
    std::optional<QString> text_;  // waiting for the next frame
};

// A progress bar of the window: limits and position are drawn at the next frame (UpdateFrame);
// the getters answer the latest values at once.
class BarPort : public engine::Bar, private PendingUpdate {
public:
    explicit BarPort(controls::ImageProgressBar* bar = nullptr) : bar_(bar) {}
    ~BarPort() override;
    void Attach(controls::ImageProgressBar* bar) { bar_ = bar; }
    void SetMin(std::int64_t min) override;
    void SetMax(std::int64_t max) override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Min() const override;
    std::int64_t Max() const override;
    std::int64_t Position() const override;

private:
    void ApplyPending() override;
    void Wait();

    QPointer<controls::ImageProgressBar> bar_;
    // Waiting for the next frame.
    std::optional<std::int64_t> min_, max_, position_;
};

class ButtonPort : public engine::Button {
public:
    explicit ButtonPort(controls::ImageButton* button = nullptr) : button_(button) {}
    void Attach(controls::ImageButton* button) { button_ = button; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override;

private:
    QPointer<controls::ImageButton> button_;
};

// The Qt main thread as the engine's window thread: Synchronize blocks the calling thread until
// the main thread's event loop has run the call (at once on the main thread itself); Queue
// posts it. Needs the application object; any thread.
class GuiWindowThread : public engine::WindowThread {
public:
    void Synchronize(const std::function<void()>& call) override;
    void Queue(std::function<void()> call) override;
    void ServeUntil(const std::function<bool()>& done) override;
    bool OnWindowThread() const override;
};

// The end of a run as a Qt event.
inline constexpr QEvent::Type RunEndedEvent = static_cast<QEvent::Type>(QEvent::User + 1);

// Delivers the end of a run to a window as a RunEndedEvent, sent (not posted), so it is
// handled before the worker's call returns; the window's last values are shown first. Window
// thread.
class RunEndPort : public engine::RunEndListener {
public:
    explicit RunEndPort(std::function<QObject*()> target) : target_(std::move(target)) {}
    void RunEnded() override;
    // The successor has been started: the application leaves its event loop and tears down.
    void LauncherReplaced() override;

private:
    std::function<QObject*()> target_;
};

}  // namespace ui
