#pragma once
// The one failure of publishing: a text for the operator that names the path concerned.

#include <QString>

#include <stdexcept>

namespace publish {

class PublishError : public std::runtime_error {
public:
    explicit PublishError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

}  // namespace publish
