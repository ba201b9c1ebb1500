#include "ui/qt_ports.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ui {

void LabelPort::SetText(const QString& text) {
    if (label_) {
        label_->setText(filter_ ? filter_(text) : text);
    }
}

QString LabelPort::Text() const {
    return label_ ? label_->text() : QString();
}

void LabelPort::SetVisible(bool visible) {
    if (label_) {
        label_->setVisible(visible);
    }
}

bool LabelPort::Visible() const {
    return label_ && !label_->isHidden();
}

void BarPort::SetMin(std::int64_t min) {
    if (bar_) {
        bar_->SetMin(min);
    }
}
void BarPort::SetMax(std::int64_t max) {
    if (bar_) {
        bar_->SetMax(max);
    }
}
void BarPort::SetPosition(std::int64_t position) {
    if (bar_) {
        bar_->SetPosition(position);
    }
}
std::int64_t BarPort::Min() const {
    return bar_ ? bar_->Min() : 0;
}
std::int64_t BarPort::Max() const {
    return bar_ ? bar_->Max() : 0;
}
std::int64_t BarPort::Position() const {
    return bar_ ? bar_->Position() : 0;
}

void ButtonPort::SetEnabled(bool enabled) {
    if (button_) {
        button_->SetEnabled(enabled);
    }
}
bool ButtonPort::Enabled() const {
    return button_ && button_->Enabled();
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

void MessagePort::WMDownloadFinished() {
    if (QObject* target = target_()) {
        QEvent message(DownloadFinishedEvent);
        QCoreApplication::sendEvent(target, &message);
    }
}

void MessagePort::LauncherReplaced() {
    QCoreApplication::quit();
}

}  // namespace ui
