#pragma once
// The engine's exception family: invalid data and unsupported cases. The worker catches them
// once around its whole run and shows what() in a box.

#include "platform/error.h"

#include <QString>

namespace engine {

class EngineError : public platform::Error {
public:
    explicit EngineError(const QString& message) : Error(platform::ErrorLayer::Engine, message) {}
};

// A text of the list that is not a valid number; the reader turns it into ListError.
class ConvertError : public EngineError {
public:
    using EngineError::EngineError;
};

}  // namespace engine
