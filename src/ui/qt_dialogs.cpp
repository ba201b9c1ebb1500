#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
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
    QMessageBox box(BoxIcon(request.icon), request.caption, request.text,
                    BoxButtons(request.buttons));
    box.setWindowModality(Qt::ApplicationModal);
    switch (box.exec()) {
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
