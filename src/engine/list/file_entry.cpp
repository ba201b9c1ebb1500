/*
 * Builds list entries from text, orders them, and converts digests and names. Both ways of reading
 * a hash end in ReadDigest, so malformed text raises the same error from either. FromUtf8 and
 * ToUtf8 shorten long names without failing and collect the originals in a list the caller passes
 * along.
 */
#include "engine/list/file_entry.h"

#include "engine/digest/hex_text.h"
#include "engine/digest/message_digest.h"
#include "engine/errors.h"
#include "platform/files.h"

#include <algorithm>

namespace engine {

const File endMarker{};

namespace {

[[noreturn]] void ThrowInvalidHash(std::string_view text) {
    throw EngineError(QStringLiteral("Invalid hash: ") +
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Reads the digest from the first 32 characters; the caller has checked there are that many.
void ReadDigest(Digest& digest, std::string_view text) {
    if (!ReadHexBytes(text, digest.data(), digest.size())) {
        ThrowInvalidHash(text);
    }
}

}  // namespace

QString TooLongText(const QString& text) {
    return QStringLiteral("Too long: \"") + text + QLatin1Char('"');
}

namespace {}  // namespace

File::File(bool isCritical, bool isOnce, QString entryPath, std::string_view hashText,
           std::int64_t entrySize, std::int64_t entryStamp)
    : critical(isCritical),
      once(isOnce),
      path(std::move(entryPath)),
      size(entrySize),
      timestamp(entryStamp) {
    // Checked first because ReadDigest takes 32 characters without testing the length itself.
    if (hashText.size() < 32) {
        ThrowInvalidHash(hashText);
    }
    ReadDigest(hash, hashText);
}

void ParseHash(File& entry, std::string_view hashText) {
    // Stricter than the constructor: 33 characters are refused here, whereas there the extra one
    // is ignored.
    if (hashText.size() != 32) {
        ThrowInvalidHash(hashText);
    }
    ReadDigest(entry.hash, hashText);
}

bool FileNameLess(const File& a, const File& b) {
    return PathNameLess(a.path, b.path);
}

bool PathNameLess(const QString& a, const QString& b) {
    // "Data/A" and "data/a" compare equal, but "a/b" and "a\b" do not, so separators must be
    // unified beforehand where they shouldn't matter.
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

bool FileStampLess(const File& a, const File& b) {
    return a.timestamp < b.timestamp;
}

bool HashFile(const QString& path, Digest& digest, int& openError) {
    platform::FileHandle file = platform::FileHandle::OpenRead(path);
    if (!file.valid()) {
        // Written only on failure; after a success the caller's value is unchanged.
        openError = file.error();
        return false;
    }
    MessageDigest md5(DigestAlgorithm::MD5);
    md5.Start();
    md5.UpdateFromFile(file);
    file.Close();
    digest = md5.Finish<16>();
    return true;
}

QString FromUtf8(std::string_view utf8, QStringList& tooLong) {
    if (utf8.empty()) {
        return {};
    }
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // Counts UTF-16 units, not bytes. A name of exactly 4095 units is reported too, although
    // truncating removes nothing.
    if (text.size() >= ConversionLimit) {
        tooLong << text;
        text.truncate(ConversionLimit);
    }
    return text;
}

std::string ToUtf8(const QString& text, QStringList& tooLong) {
    if (text.isEmpty()) {
        return {};
    }
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() < ConversionLimit) {
        return utf8.toStdString();
    }
    tooLong.append(text);
    // Cut at the end of the last whole character: never leave a continuation byte dangling.
    // A text of exactly ConversionLimit bytes (one the reader already cut) ends there whole.
    qsizetype end = std::min<qsizetype>(ConversionLimit, utf8.size());
    // Looks at the first byte left out: if it continues a character, the cut moves back to where
    // that character starts. With a two-byte character at offsets 4094 and 4095, the end goes from
    // 4095 to 4094 and the whole character is dropped.
    while (end > 0 && end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(utf8.constData(), static_cast<std::size_t>(end));
}

QString DigestToHex(const Digest& digest) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), digest.size()).toHex());
}

}  // namespace engine
