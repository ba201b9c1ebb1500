/*
 * Decides whether an update list may be used, by an Ed25519 signature over its bytes, its expiry,
 * its digests and its age. Keys and signatures travel as base64 text, and the parsers here accept
 * the form the matching writers produce. CheckSignedList judges the signature first and then what
 * the reader found in the list; AdmitSignedEntries afterwards refuses an older list and copies the
 * digests into the entries. The second checks neither signature nor expiry, so it depends on the
 * first having passed. Both answer with an empty text for acceptance and the refusal message
 * otherwise.
 */
#include "engine/list/list_signature.h"

#include "engine/digest/sha256_digest.h"

#include <openssl/evp.h>

#include <QRegularExpression>

#include <cstring>
#include <limits>
#include <memory>

namespace engine {

namespace {

// Exactly `size` bytes in canonical standard base64: decoding and encoding again gives the
// same text, so no other spelling of the same bytes (missing padding, stray characters) passes.
template <std::size_t size>
std::optional<std::array<std::uint8_t, size>> FromCanonicalBase64(const QByteArray& text) {
    const QByteArray bytes = QByteArray::fromBase64(text);
    // fromBase64 skips characters outside the alphabet, so the length alone proves little;
    // encoding again exposes them. 32 bytes must come as 44 characters ending in one "=".
    if (bytes.size() != static_cast<qsizetype>(size) || bytes.toBase64() != text) {
        return std::nullopt;
    }
    std::array<std::uint8_t, size> result{};
    std::memcpy(result.data(), bytes.constData(), size);
    return result;
}

template <std::size_t size>
QByteArray ToBase64(const std::array<std::uint8_t, size>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), size).toBase64();
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<ListKey> ParseListKey(const QString& text) {
    if (!text.startsWith(ListKeyPrefix)) {
        return std::nullopt;
    }
    // A character outside Latin-1 becomes "?", which is not base64, so such a key fails the round
    // trip.
    return FromCanonicalBase64<32>(text.sliced(ListKeyPrefix.size()).toLatin1());
}

QString ListKeyText(const ListKey& key) {
    return ListKeyPrefix + QString::fromLatin1(ToBase64(key));
}

std::optional<ListSignature> ParseListSignature(const QByteArray& body) {
    QByteArray text = body;
    // Trailing whitespace goes, such as the LF that ListSignatureText adds; leading whitespace
    // stays and makes the text malformed.
    while (!text.isEmpty() && QChar::isSpace(static_cast<unsigned char>(text.back()))) {
        text.chop(1);
    }
    return FromCanonicalBase64<64>(text);
}

QByteArray ListSignatureText(const ListSignature& signature) {
    return ToBase64(signature) + '\n';
}

bool VerifyListSignature(const ListKey& key, const QByteArray& list,
                         const ListSignature& signature) {
    const std::unique_ptr<EVP_PKEY, KeyFree> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 hashes internally; it also takes the message in one call,
    // not in updates.
    if (!publicKey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) {
        return false;
    }
    // Compared with 1 because OpenSSL may answer a negative value for an error, which would
    // otherwise count as true.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(list.constData()),
                            static_cast<std::size_t>(list.size())) == 1;
}

std::optional<QDateTime> ParseListExpiry(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // The pattern checks only the shape: 2030-02-30 or 24:00:00 matches it and is refused here.
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, Qt::UTC);
}

QString ListExpiryText(const QDateTime& instant) {
    // Converted first, since the "Z" is literal text: 14:00 at +02:00 is written as 12:00:00Z.
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString CheckSignedList(const ListKey& key, const QByteArray& list, const SignatureFetch& signature,
                        const QDateTime& now, const UpdateList& read) {
    if (!signature.arrived) {
        return QStringLiteral("The update list is not signed: %1 could not be fetched (%2).")
                   .arg(SignatureFileName, signature.problem) +
               ListRefusedSuffix;
    }
    const std::optional<ListSignature> parsed = ParseListSignature(signature.body);
    if (!parsed) {
        return QStringLiteral("The update list's signature %1 is malformed.")
                   .arg(SignatureFileName) +
               ListRefusedSuffix;
    }
    // Covers the bytes exactly as passed in, so even a changed line ending fails. Nothing in
    // `read` is consulted before this passes.
    if (!VerifyListSignature(key, list, *parsed)) {
        return QStringLiteral(
                   "The update list's signature does not verify: the list was "
                   "changed, or signed with another key.") +
               ListRefusedSuffix;
    }

    // The publisher's own bytes from here on, as the list's reader found them.
    if (read.error.kind == ListError::Kind::NotXml) {
        // Accepted as far as signing goes; the syntax error stays in `read.error` for the caller.
        return {};
    }
    if (read.expires) {
        const QString& value = *read.expires;
        const std::optional<QDateTime> instant = ParseListExpiry(value);
        if (!instant) {
            return QStringLiteral("The update list's expiry \"%1\" is malformed.").arg(value) +
                   ListRefusedSuffix;
        }
        // The expiry instant itself already counts as expired. A list without "expires" skips this
        // check.
        if (*instant <= now) {
            return QStringLiteral("The update list expired at %1.").arg(value) + ListRefusedSuffix;
        }
    }
    if (read.lackingSha256) {
        return QStringLiteral(
                   "The signed update list gives no valid SHA-256 digest for "
                   "\"%1\".")
                   .arg(*read.lackingSha256) +
               ListRefusedSuffix;
    }
    return {};
}

QString AdmitSignedEntries(const ListDigests& digests, FileSet& entries, File& selfEntry,
                           std::int64_t floor) {
    // Starting at 0, an empty list is refused once `floor` is positive. An equal stamp passes:
    // with floor 0x10, newest 0x10 is admitted and 0xf refused.
    std::int64_t newest = 0;
    for (const File& entry : entries) {
        newest = std::max(newest, entry.timestamp);
    }
    if (newest < floor) {
        return QStringLiteral(
                   "The update list is older than the one applied before (its newest "
                   "time stamp %1, applied %2): an old list served again.")
                   .arg(QString::number(newest, 16), QString::number(floor, 16)) +
               ListRefusedSuffix;
    }
    FileSet admitted;
    while (!entries.empty()) {
        // Set elements are const, so each node is taken out to set its digest without copying the
        // entry. A refusal midway leaves `entries` without the nodes already moved; the caller
        // must not use it then.
        auto node = entries.extract(entries.begin());
        // Looked up by the path as written, case included, which is how the reader keyed the
        // digests.
        const auto it = digests.entries.find(node.value().path);
        if (it == digests.entries.end()) {
            // Only a path the reader had to cut can miss its element's digest.
            return QStringLiteral(
                       "The signed update list gives no valid SHA-256 digest for "
                       "\"%1\".")
                       .arg(node.value().path) +
                   ListRefusedSuffix;
        }
        node.value().sha256 = it->second;
        admitted.insert(std::move(node));
    }
    entries.swap(admitted);
    if (!selfEntry.path.isEmpty()) {
        selfEntry.sha256 = digests.self;
    }
    return {};
}

}  // namespace engine
