#pragma once
// One-shot bzip2 decompression for checking what the programs wrote or sent.

#include <QByteArray>

namespace testing_support {

// The bytes of every complete bzip2 stream in `bytes`, back to back; empty when any part is not
// a complete stream. `streams`, when given, receives how many streams there were.
QByteArray Bunzip(const QByteArray& bytes, int* streams = nullptr);

}  // namespace testing_support
