#pragma once
// The gzip form of bytes, as a web server's gzip module sends a reply (one member).

#include <QByteArray>

namespace testing_support {

QByteArray Gzip(const QByteArray& data);

}  // namespace testing_support
