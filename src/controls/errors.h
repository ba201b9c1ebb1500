#pragma once
// Failures of the controls: a programming error such as a change notification from a picture
// the control does not own. The window lets them reach its exception dialog.

#include <QString>

#include <stdexcept>

namespace controls {

class ControlsError : public std::runtime_error {
public:
    explicit ControlsError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace controls
