#pragma once
// data.dat: the newest list time stamp applied, 8 bytes, signed little-endian, in the game
// client's folder. Any thread; paths resolve against the current folder (the launcher's).

#include <QString>

#include <cstdint>

namespace engine {

// The folder part of `gamePath` (up to and including its last separator) followed by data.dat.
QString DataFilePath(const QString& gamePath);
// The stored time stamp; 0 when the file is missing or is not 8 bytes long.
std::int64_t ReadDataFile(const QString& gamePath);
// Writes the 8 bytes, replacing the file in one step. Throws EngineError when it cannot.
void WriteDataFile(const QString& gamePath, std::int64_t stamp);

}  // namespace engine
