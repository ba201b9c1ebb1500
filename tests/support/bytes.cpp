/*
 * Reads a file in one go, keeping failure (a null array) apart from empty content (not null).
 */
#include "support/bytes.h"

#include <QFile>

namespace testing_support {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray bytes = file.readAll();
    if (bytes.isNull()) {
        bytes = QByteArray("");
    }
    return bytes;
}

}  // namespace testing_support
