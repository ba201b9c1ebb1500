#pragma once
// Where a program's resources live. Here they are bytes appended to the executable file (the
// container format is the config layer's); this service names that file and reads ranges of it.
//
// The resource file is the running executable unless SetResourceFilePath chose another file
// (tests, tools that read another program's resources). Callable from any thread;
// SetResourceFilePath is meant to be called before the resources are first read.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// The file whose resources the program reads, and whose folder is the launcher's folder.
QString ResourceFilePath();
// Chooses another resource file; an empty path goes back to the running executable.
void SetResourceFilePath(const QString& path);

// Exactly `size` bytes at `offset` of the file at `path`; nothing when the file cannot be read
// or is shorter.
std::optional<QByteArray> ReadFileRange(const QString& path, std::int64_t offset,
                                        std::int64_t size);

}  // namespace platform
