#pragma once
// Failures of the configuration layer: a settings block that cannot be read or written, an
// unknown image id, an image that does not decode. The window lets them reach its error box.

#include "platform/error.h"

#include <QString>

namespace config {

class ConfigError : public platform::Error {
public:
    explicit ConfigError(const QString& message) : Error(platform::ErrorLayer::Config, message) {}
};

}  // namespace config
