#pragma once
// Failures of the window's own work ("Wrong Form", "Non-empty brushes!", a ULang.dat that
// cannot be written). The window shows them in its exception box and goes on.

#include <QString>

#include <stdexcept>

namespace ui {

class WindowError : public std::runtime_error {
public:
    explicit WindowError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace ui
