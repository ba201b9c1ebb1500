#include "ui/qt_ports.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace ui {

UpdateFrame& UpdateFrame::Window() {
    static UpdateFrame frame;
    return frame;
}

void UpdateFrame::Pending(PendingUpdate* port) {
    pending_.push_back(port);
    if (timer_.isActive()) {
        return;
    }
    if (!sinceApply_.isValid()) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Flush(); });
    }
    // The first change after a quiet while shows at once; later ones wait for the frame.
    const qint64 since = sinceApply_.isValid() ? sinceApply_.elapsed() : Interval.count();
    timer_.start(std::chrono::milliseconds(std::max<qint64>(0, Interval.count() - since)));
}

void UpdateFrame::Forget(PendingUpdate* port) {
    std::erase(pending_, port);
    if (pending_.empty()) {
        timer_.stop();
    }
}

void UpdateFrame::Flush() {
    timer_.stop();
    sinceApply_.start();
    // Applying may run the event loop (a synchronous repaint does not, but a widget might):
    // take the list first.
    std::vector<PendingUpdate*> ports;
    ports.swap(pending_);
    for (PendingUpdate* port : ports) {
        port->ApplyPending();
    }
}

LabelPort::~LabelPort() {
    UpdateFrame::Window().Forget(this);
}

void LabelPort::SetText(const QString& text) {
    if (!label_) {
        return;
    }
    if (!text_) {
        UpdateFrame::Window().Pending(this);
    }
    // The filter sees the text when it is set, as it would be shown at once.
    text_ = filter_ ? filter_(text) : text;
}

QString LabelPort::Text() const {
    if (text_) {
        return *text_;
    }
    return label_ ? label_->text() : QString();
}

void LabelPort::ApplyPending() {
    if (text_ && label_) {
        label_->setText(*text_);
    }
    text_.reset();
}

void LabelPort::SetVisible(bool visible) {
    if (label_) {
        label_->setVisible(visible);
    }
}

bool LabelPort::Visible() const {
    return label_ && !label_->isHidden();
}

BarPort::~BarPort() {
    UpdateFrame::Window().Forget(this);
}

void BarPort::Wait() {
    if (!min_ && !max_ && !position_) {
        UpdateFrame::Window().Pending(this);
    }
}

void BarPort::SetMin(std::int64_t min) {
    if (bar_) {
        Wait();
        min_ = min;
    }
}
void BarPort::SetMax(std::int64_t max) {
    if (bar_) {
        Wait();
        max_ = max;
    }
}
void BarPort::SetPosition(std::int64_t position) {
    if (bar_) {
        Wait();
        position_ = position;
    }
}
std::int64_t BarPort::Min() const {
    return min_ ? *min_ : bar_ ? bar_->min() : 0;
}
std::int64_t BarPort::Max() const {
    return max_ ? *max_ : bar_ ? bar_->max() : 0;
}
std::int64_t BarPort::Position() const {
    return position_ ? *position_ : bar_ ? bar_->position() : 0;
}

void BarPort::ApplyPending() {
    // The bar draws each value as it comes and clamps none, so the order of the three does not
    // change the picture; unchanged ones are not drawn again.
    if (bar_) {
        if (min_ && *min_ != bar_->min()) {
            bar_->SetMin(*min_);
        }
        if (max_ && *max_ != bar_->max()) {
            bar_->SetMax(*max_);
        }
        if (position_ && *position_ != bar_->position()) {
            bar_->SetPosition(*position_);
        }
    }
    min_.reset();
    max_.reset();
    position_.reset();
}

void ButtonPort::SetEnabled(bool enabled) {
    if (button_) {
        button_->SetEnabled(enabled);
    }
}
bool ButtonPort::Enabled() const {
    return button_ && button_->isEnabled();
}

void GuiWindowThread::Synchronize(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(
        app, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void GuiWindowThread::Queue(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

bool GuiWindowThread::OnWindowThread() const {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

void GuiWindowThread::ServeUntil(const std::function<bool()>& done) {
    // Also after the application's loop has been told to quit: the calls still arrive as events.
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void RunEndPort::RunEnded() {
    UpdateFrame::Window().Flush();
    if (QObject* target = target_()) {
        QEvent message(RunEndedEvent);
        QCoreApplication::sendEvent(target, &message);
    }
}

void RunEndPort::LauncherReplaced() {
    QCoreApplication::quit();
}

}  // namespace ui
