#pragma once
// Failures of the configuration layer: an absent settings block, an unknown image id, an image
// that does not decode. The window lets them reach its exception dialog.

#include "platform/error.h"

#include <QString>

namespace config {

class ConfigError : public platform::Error {
public:
    explicit ConfigError(const QString& message) : Error(platform::ErrorLayer::Config, message) {}
};

}  // namespace config
