/*
 * Turns what a publish learnt of its source files into text and back, and decides whether a record
 * may stand in for reading a file. CacheText and ParseCache mirror each other, and one malformed
 * line makes the parser drop the whole cache, not just that record. The text is bound to one
 * source folder and to the exact bytes of one list. CacheTrusts is a separate question, put for
 * one file with its present size and time.
 */
#include "publish/publish_cache.h"

#include "engine/digest/hex_text.h"
#include "engine/digest/md5_digest.h"

#include <QCryptographicHash>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <string_view>

namespace publish {

namespace {

// Version 1. Lines: the header, "source <SHA-256 of the folder's path>", "list <MD5 of
// files.xml>", "taken <ns>", then one "<size> <modified ns> <md5> <sha256 or -> <path>" per
// file. The paths are percent-encoded, so no byte of them can break a line; the folder is kept
// as a digest only, since the cache lies in a folder a web server may serve.
constexpr std::string_view Header = "brelmar-publish-cache 1";

QByteArray ListDigest(const QByteArray& list) {
    engine::Md5Digest md5;
    md5.Start();
    md5.Update(list.constData(), static_cast<std::size_t>(list.size()));
    return engine::DigestToHex(md5.Finish()).toLatin1();
}

QByteArray SourceKey(const QString& folder) {
    return QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// Slashes and backslashes stay readable while spaces are encoded: "a b\c" becomes "a%20b\c".
// ParseCache relies on this when it splits a line at its spaces.
QByteArray Encoded(const QString& text) {
    return QUrl::toPercentEncoding(text, "/\\");
}

std::optional<std::int64_t> Number(const QByteArray& text, bool signedValue = false) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Writing the value back must give the same text, which refuses forms such as "007", "+5" or
    // "-0" that CacheText does not produce.
    if (!ok || (value < 0 && !signedValue) || QByteArray::number(value) != text) {
        return std::nullopt;
    }
    return value;
}

// The value after `key` and one space on `line`.
std::optional<QByteArray> Field(const QByteArray& line, std::string_view key) {
    const QByteArray prefix = QByteArray(key.data(), static_cast<qsizetype>(key.size())) + ' ';
    if (!line.startsWith(prefix)) {
        return std::nullopt;
    }
    return line.sliced(prefix.size());
}

}  // namespace

QByteArray CacheText(const Cache& cache, const QString& sourceDir, const QByteArray& list) {
    QByteArray text = QByteArray(Header.data(), static_cast<qsizetype>(Header.size())) + '\n';
    text += "source " + SourceKey(sourceDir) + '\n';
    text += "list " + ListDigest(list) + '\n';
    text += "taken " + QByteArray::number(static_cast<qlonglong>(cache.takenNs)) + '\n';
    QStringList paths = cache.files.keys();
    paths.sort();  // the same cache, the same bytes
    for (const QString& path : paths) {
        const CacheRecord& record = cache.files[path];
        text += QByteArray::number(static_cast<qlonglong>(record.size)) + ' ' +
                QByteArray::number(static_cast<qlonglong>(record.modifiedNs)) + ' ' +
                engine::DigestToHex(record.md5).toLatin1() + ' ' +
                (record.sha256 ? engine::Sha256ToHex(*record.sha256).toLatin1() : "-") + ' ' +
                Encoded(path) + '\n';
    }
    return text;
}

std::optional<Cache> ParseCache(const QByteArray& text, const QString& sourceDir,
                                const QByteArray& list) {
    if (!text.endsWith('\n')) {
        return std::nullopt;  // cut short
    }
    // The last line break is cut off first, or the split would end in an empty line that fails as
    // a record.
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    // The count is checked before the lines are indexed; exactly four lines is a valid cache of no
    // files. A line without its key yields no value, which compares unequal to the digest.
    if (lines.size() < 4 || lines[0] != Header.data() ||
        Field(lines[1], "source") != SourceKey(sourceDir) ||
        Field(lines[2], "list") != ListDigest(list)) {
        return std::nullopt;
    }
    Cache cache;
    const std::optional<QByteArray> taken = Field(lines[3], "taken");
    const std::optional<std::int64_t> takenNs = taken ? Number(*taken) : std::nullopt;
    if (!takenNs) {
        return std::nullopt;
    }
    cache.takenNs = *takenNs;
    for (qsizetype i = 4; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() != 5) {
            return std::nullopt;
        }
        CacheRecord record;
        const std::optional<std::int64_t> size = Number(fields[0]);
        // Negative values are allowed here, as a file's time may lie before the epoch.
        const std::optional<std::int64_t> modified = Number(fields[1], true);
        if (!size || !modified || fields[2].size() != 32 ||
            !engine::ReadHexBytes(fields[2].toStdString(), record.md5.data(), record.md5.size())) {
            return std::nullopt;
        }
        record.size = *size;
        record.modifiedNs = *modified;
        if (fields[3] != "-") {
            record.sha256 = engine::ParseSha256(fields[3].toStdString());
            if (!record.sha256) {
                return std::nullopt;
            }
        }
        const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(fields[4]));
        // Encoding the path again must reproduce the field, so "%41" in place of "A" is refused,
        // as are bytes that are not valid UTF-8. A path listed twice also voids the cache.
        if (path.isEmpty() || Encoded(path) != fields[4] || cache.files.contains(path)) {
            return std::nullopt;
        }
        cache.files.insert(path, record);
    }
    return cache;
}

// Size and time must match exactly, and the file's time must also fall in an earlier second than
// the cache's. A file written twice within one second can keep the same time where only whole
// seconds are stored.
bool CacheTrusts(const Cache& cache, const CacheRecord& record, std::int64_t size,
                 std::int64_t modifiedNs) {
    constexpr std::int64_t Second = 1'000'000'000;
    // Whole seconds rounded down, also before the epoch.
    auto secondOf = [](std::int64_t ns) { return ns / Second - (ns % Second < 0 ? 1 : 0); };
    // With the cache taken at 10.9 s, a file of 10.2 s is not trusted, as both fall in second 10,
    // while one of 9.9 s is. Before the epoch, -1 ns counts as second -1, where plain division
    // would give 0.
    return record.size == size && record.modifiedNs == modifiedNs &&
           secondOf(modifiedNs) < secondOf(cache.takenNs);
}

}  // namespace publish
