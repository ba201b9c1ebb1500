#pragma once
// The one failure of publishing: a text for the operator that names the path concerned.

#include "platform/error.h"

#include <QString>

namespace publish {

class PublishError : public platform::Error {
public:
    explicit PublishError(const QString& message) : Error(platform::ErrorLayer::Publish, message) {}
};

}  // namespace publish
