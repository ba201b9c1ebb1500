#pragma once
// The one base of the project's exceptions: a text for the user or operator, and the layer that
// raised it. Each layer throws its own thin subclass (EngineError, ConfigError, ...), so a caller
// catches exactly the layer it expects, or Error for any of them.

#include <QString>

#include <stdexcept>

namespace platform {

enum class ErrorLayer { Platform, Config, Controls, Engine, Window, Publish };

class Error : public std::runtime_error {
public:
    Error(ErrorLayer layer, const QString& message)
        : std::runtime_error(message.toStdString()), layer_(layer), message_(message) {}
    ErrorLayer layer() const { return layer_; }
    const QString& message() const { return message_; }

private:
    ErrorLayer layer_;
    QString message_;
};

}  // namespace platform
