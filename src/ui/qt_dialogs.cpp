#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QSpacerItem>
#include <QThread>

namespace ui {

namespace {

QMessageBox::Icon BoxIcon(platform::DialogIcon icon) {
    switch (icon) {
        case platform::DialogIcon::Information:
            return QMessageBox::Information;
        case platform::DialogIcon::Warning:
            return QMessageBox::Warning;
        case platform::DialogIcon::Error:
            return QMessageBox::Critical;
        case platform::DialogIcon::Question:
            return QMessageBox::Question;
        case platform::DialogIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons BoxButtons(platform::DialogButtons buttons) {
    switch (buttons) {
        case platform::DialogButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case platform::DialogButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case platform::DialogButtons::Ok:
            break;
    }
    return QMessageBox::Ok;
}

platform::DialogAnswer ShowBox(const platform::DialogRequest& request) {
    const std::unique_ptr<QMessageBox> box = MakeBox(request);
    switch (box->exec()) {
        case QMessageBox::Cancel:
            return platform::DialogAnswer::Cancel;
        case QMessageBox::Yes:
            return platform::DialogAnswer::Yes;
        case QMessageBox::No:
            return platform::DialogAnswer::No;
        default:
            break;
    }
    return platform::DialogAnswer::Ok;
}

}  // namespace

int CaptionWidth(const QString& caption, const QFont& titleFont) {
    // The window manager's title bar holds the caption beside its icon and its buttons
    // (minimise, maximise, close), about three times its height; 160 pixels cover them on
    // the common desktops.
    return QFontMetrics(titleFont).horizontalAdvance(caption) + 160;
}

std::unique_ptr<QMessageBox> MakeBox(const platform::DialogRequest& request) {
    auto box = std::make_unique<QMessageBox>(BoxIcon(request.icon), request.caption, request.text,
                                             BoxButtons(request.buttons));
    box->setWindowModality(Qt::ApplicationModal);
    // A message box sizes itself to its text and ignores a minimum width; a spacer across
    // its grid keeps it as wide as its caption needs, so the title bar never cuts it.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        grid->addItem(new QSpacerItem(CaptionWidth(request.caption, QApplication::font()), 0,
                                      QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

platform::DialogAnswer QtDialogService::Show(const platform::DialogRequest& request) {
    QCoreApplication* app = QCoreApplication::instance();
    if (QThread::currentThread() == app->thread()) {
        return ShowBox(request);
    }
    platform::DialogAnswer answer = platform::DialogAnswer::Ok;
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowBox(request); }, Qt::BlockingQueuedConnection);
    return answer;
}

}  // namespace ui
