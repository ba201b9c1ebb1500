#pragma once
// The window's message boxes: a parentless, application-modal QMessageBox on the GUI thread.
// A box asked for from another thread is shown on the GUI thread while the asking thread waits
// for the answer. Install it once the application object exists.

#include "platform/dialogs.h"

namespace ui {

class QtDialogService : public platform::DialogService {
public:
    platform::DialogAnswer Show(const platform::DialogRequest& request) override;
};

}  // namespace ui
