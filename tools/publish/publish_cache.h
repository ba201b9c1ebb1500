#pragma once
// What the last successful publish learnt of each source file, kept beside the release so a
// re-publish need not read a file that did not change. A record says: at the moment that
// publish began looking at the source folder, the file had this size and modification time,
// and its bytes these digests. A file that still has both is taken as unchanged without being
// read, unless its modification time lies in the second of that moment or later: a file
// written again within the same second may keep its time, so only older times are trusted.
//
// The cache belongs to one source folder and one list: a cache that names another folder, or
// was written beside another files.xml (by hand, by an older tool), or cannot be read whole
// is ignored, and every file is read as without it.

#include "engine/digest/sha256_digest.h"
#include "engine/list/file_entry.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

namespace publish {

// In the output folder. Not named by the list nor served by download.php (which serves only
// .bz2 files); a web server that serves it gives away only what files.xml says and the
// source folder's path.
inline const QString CacheName = QStringLiteral(".brelmar-publish-cache");

struct CacheRecord {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since the epoch
    engine::Digest md5{};
    std::optional<engine::Sha256> sha256;  // when that publish signed its list
};

struct Cache {
    std::int64_t takenNs = 0;           // when the publish that wrote it began reading the source
    QHash<QString, CacheRecord> files;  // by the path the list names
};

// The text of `cache` for the folder `sourceDir` and the list `list` written beside it.
QByteArray CacheText(const Cache& cache, const QString& sourceDir, const QByteArray& list);

// The cache in `text`, when it is whole and belongs to `sourceDir` and the list `list`.
std::optional<Cache> ParseCache(const QByteArray& text, const QString& sourceDir,
                                const QByteArray& list);

// Whether a file of `size` and `modifiedNs` may be taken to hold the bytes `record` describes
// without reading it.
bool CacheTrusts(const Cache& cache, const CacheRecord& record, std::int64_t size,
                 std::int64_t modifiedNs);

}  // namespace publish
