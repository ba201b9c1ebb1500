#include "engine/data_file.h"

#include "engine/errors.h"
#include "platform/files.h"

#include <cstring>

namespace engine {

QString DataFilePath(const QString& gamePath) {
    const qsizetype slash =
        std::max(gamePath.lastIndexOf(QLatin1Char('/')), gamePath.lastIndexOf(QLatin1Char('\\')));
    return gamePath.left(slash + 1) + QStringLiteral("data.dat");
}

std::int64_t ReadDataFile(const QString& gamePath) {
    const auto bytes = platform::ReadFileBytes(DataFilePath(gamePath), 9);
    if (!bytes || bytes->size() != 8) {
        return 0;
    }
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>((*bytes)[i]);
    }
    return static_cast<std::int64_t>(value);
}

void WriteDataFile(const QString& gamePath, std::int64_t stamp) {
    QByteArray bytes(8, '\0');
    auto value = static_cast<std::uint64_t>(stamp);
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    const QString path = DataFilePath(gamePath);
    // A torn data.dat would turn into a wrong stamp and a quick check that trusts stale files:
    // write beside it and rename over it.
    if (const int error = platform::WriteFileAtomically(path, bytes); error != 0) {
        throw EngineError(QStringLiteral("Cannot create %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
}

}  // namespace engine
