#pragma once
// The engine's exception family: invalid data and unsupported cases. The worker catches them
// once around its whole run and shows what() in a box.

#include <QString>

#include <stdexcept>

namespace engine {

class EngineError : public std::runtime_error {
public:
    explicit EngineError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A text that is not a valid number (the class library's conversion error).
class ConvertError : public EngineError {
public:
    using EngineError::EngineError;
};

}  // namespace engine
