#pragma once
// Bytes for tests: a file's whole content, and noise that does not compress.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <random>

namespace testing_support {

// The whole content of a file: a null array when it cannot be read, an empty one (not null)
// for an empty file.
QByteArray ReadAll(const QString& path);

// `count` bytes that do not compress, the same for the same seed: the low byte of each number
// of std::mt19937. `Bytes` is QByteArray or std::string.
template <typename Bytes = QByteArray>
Bytes RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

}  // namespace testing_support
