#pragma once
// The window's message boxes: a parentless, application-modal QMessageBox on the GUI thread.
// A box asked for from another thread is shown on the GUI thread while the asking thread waits
// for the answer. Install it once the application object exists.

#include "platform/dialogs.h"

#include <QFont>
#include <QMessageBox>
#include <QString>

#include <memory>

namespace ui {

// The width a box needs for `caption` in its title bar drawn with `titleFont`, with room for
// the title bar's icon and buttons. Any thread.
int CaptionWidth(const QString& caption, const QFont& titleFont);

// The box for `request`, not shown: icon, caption, text and buttons, application-modal, at
// least CaptionWidth wide. GUI thread.
std::unique_ptr<QMessageBox> MakeBox(const platform::DialogRequest& request);

class QtDialogService : public platform::DialogService {
public:
    platform::DialogAnswer Show(const platform::DialogRequest& request) override;
};

}  // namespace ui
