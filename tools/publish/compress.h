#pragma once
// Reading a source file once: its MD5 digest, and optionally its bzip2 form written under a
// temporary name. Each call keeps its state to itself, so workers call them concurrently.

#include "engine/list/file_entry.h"
#include "publish/publish_error.h"

#include <QString>

#include <cstdint>

namespace publish {

// Temporary files start with this, so a sweep can find what a crash left behind.
inline const QString TempPrefix = QStringLiteral(".brelmar-tmp-");

// MD5 of the file, and its SHA-256 into `sha256` when that is given (a signed list names
// both). Throws PublishError naming `path` when it cannot be read.
engine::Digest HashSource(const QString& location, const QString& path,
                          engine::Sha256* sha256 = nullptr);

struct Compressed {
    engine::Digest digest{};  // of the source bytes
    engine::Sha256 sha256{};  // of the source bytes, when asked for
    std::int64_t size = 0;    // of the compressed file
    QString tempPath;         // the compressed file, readable by everyone (0644)
};

// One complete bzip2 stream (block size 9) of the file at `location`, written to a new
// temporary file in `folder`, hashed on the way. Throws PublishError naming `path` on any read
// or write failure, after removing the temporary file. `withSha256` also fills `sha256`.
Compressed CompressToTemp(const QString& location, const QString& path, const QString& folder,
                          bool withSha256 = false);

}  // namespace publish
