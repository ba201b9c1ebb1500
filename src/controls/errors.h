#pragma once
// Failures of the controls: a programming error such as a change notification from a picture
// the control does not own. The window lets them reach its exception dialog.

#include "platform/error.h"

#include <QString>

namespace controls {

class ControlsError : public platform::Error {
public:
    explicit ControlsError(const QString& message)
        : Error(platform::ErrorLayer::Controls, message) {}
};

}  // namespace controls
