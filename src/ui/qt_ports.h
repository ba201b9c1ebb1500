#pragma once
// The window's side of the engine's door (engine/window_ports.h): the widgets of the launcher
// window seen as the engine's label, bar and button, the Qt main thread as its window thread,
// and the end-of-run message delivered to the main window. The ports do not own their widgets;
// the window does and keeps them alive while a run lasts.

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"
#include "engine/window_ports.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>

#include <functional>

namespace ui {

// A label of the window. Window thread, except the Tag (engine::Label).
class LabelPort : public engine::Label {
public:
    explicit LabelPort(QLabel* label = nullptr) : label_(label) {}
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
    QPointer<QLabel> label_;
    std::function<QString(const QString&)> filter_;
};

class BarPort : public engine::Bar {
public:
    explicit BarPort(controls::TALProgressBar* bar = nullptr) : bar_(bar) {}
    void Attach(controls::TALProgressBar* bar) { bar_ = bar; }
    void SetMin(std::int64_t min) override;
    void SetMax(std::int64_t max) override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Min() const override;
    std::int64_t Max() const override;
    std::int64_t Position() const override;

private:
    QPointer<controls::TALProgressBar> bar_;
};

class ButtonPort : public engine::Button {
public:
    explicit ButtonPort(controls::TImgBtn* button = nullptr) : button_(button) {}
    void Attach(controls::TImgBtn* button) { button_ = button; }
    void SetEnabled(bool enabled) override;
    bool Enabled() const override;

private:
    QPointer<controls::TImgBtn> button_;
};

// The Qt main thread as the engine's window thread: Synchronize blocks the calling thread until
// the main thread's event loop has run the call (at once on the main thread itself); Queue
// posts it. Needs the application object; any thread.
class GuiWindowThread : public engine::WindowThread {
public:
    void Synchronize(const std::function<void()>& call) override;
    void Queue(std::function<void()> call) override;
};

// The window message WM_DOWNLOAD_FINISHED as a Qt event.
inline constexpr QEvent::Type DownloadFinishedEvent =
    static_cast<QEvent::Type>(QEvent::User + engine::WM_DOWNLOAD_FINISHED);

// Delivers the end of a run to a window as a DownloadFinishedEvent, sent (not posted), so it is
// handled before the worker's call returns. Window thread.
class MessagePort : public engine::MainWindow {
public:
    explicit MessagePort(std::function<QObject*()> target) : target_(std::move(target)) {}
    void WMDownloadFinished() override;
    // The successor has been started: the application leaves its event loop and tears down.
    void LauncherReplaced() override;

private:
    std::function<QObject*()> target_;
};

}  // namespace ui
