#pragma once
// Failures of the configuration layer: an absent settings block, an unknown image id, an image
// that does not decode. The window lets them reach its exception dialog.

#include <QString>

#include <stdexcept>

namespace config {

class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace config
