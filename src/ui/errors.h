#pragma once
// Failures of the window's own work ("Wrong Form", "Non-empty brushes!", a ULang.dat that
// cannot be written). The window shows them in its exception box and goes on.

#include "platform/error.h"

#include <QString>

namespace ui {

class WindowError : public platform::Error {
public:
    explicit WindowError(const QString& message) : Error(platform::ErrorLayer::Window, message) {}
};

}  // namespace ui
