#pragma once
// Signed update lists. The publisher signs the exact bytes of files.xml with an Ed25519 key and
// serves the signature beside it as files.xml.sig. A launcher that carries the public key (its
// settings block, or brelmar-update --list-key) fetches the signature right after the list and
// refuses the list, before any entry is acted on, when the signature is missing or does not
// verify, when the list has expired, or when it is older than the list applied before. Every
// entry of a signed list names its SHA-256, which the pipeline then checks beside MD5. Without a
// key none of this runs, and the attributes below are ignored.
//
// Text forms:
//   public key     "ed25519:" followed by the standard base64 (with "=" padding) of the 32 raw
//                  key bytes: 44 characters after the prefix
//   files.xml.sig  the standard base64 of the 64 raw signature bytes (88 characters), optionally
//                  followed by white space such as a line end; served as a static file
//   "expires"      attribute of the document element: UTC as YYYY-MM-DDTHH:MM:SSZ; absent:
//                  the list does not expire
//   "sha256"       attribute of every entry and of the self element: 64 hexadecimal digits of
//                  the SHA-256 of the decompressed file, the same bytes "hash" covers

#include "engine/list/file_entry.h"
#include "engine/list/file_list.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace engine {

using ListKey = std::array<std::uint8_t, 32>;
using ListSignature = std::array<std::uint8_t, 64>;

inline const QString ListKeyPrefix = QStringLiteral("ed25519:");
inline const QString SignatureFileName = QStringLiteral("files.xml.sig");
// Ends the text of every refusal box.
inline const QString ListRefusedSuffix = QStringLiteral(" The list was refused.");
// More than any signature file holds; a larger reply is not one.
inline constexpr qsizetype SignatureFileLimit = 1024;

// The key of its text form; nothing for any other text (no trimming, no other prefix).
std::optional<ListKey> ParseListKey(const QString& text);
QString ListKeyText(const ListKey& key);

// The signature of a files.xml.sig body; nothing when it is not exactly that.
std::optional<ListSignature> ParseListSignature(const QByteArray& body);
// The body of files.xml.sig for `signature`, with a final line end.
QByteArray ListSignatureText(const ListSignature& signature);

// True when `signature` is the Ed25519 signature of `list` under `key`. Any thread.
bool VerifyListSignature(const ListKey& key, const QByteArray& list,
                         const ListSignature& signature);

// The instant of an "expires" text, read strictly (see above); nothing when malformed.
std::optional<QDateTime> ParseListExpiry(const QString& text);
QString ListExpiryText(const QDateTime& instant);

// What became of the signature transfer.
struct SignatureFetch {
    bool arrived = false;  // a 2xx reply came whole
    QByteArray body;
    QString problem;  // why it did not arrive, for the box
};

// The checks before the entries are taken: signature of the bytes `list`, then expiry and a
// sha256 on every element as `read` (ReadFileList of those bytes) found them. Answers an empty
// text when they pass, else the text of the refusal box. A list that is no XML passes here; its
// reader's error then reports it.
QString CheckSignedList(const ListKey& key, const QByteArray& list, const SignatureFetch& signature,
                        const QDateTime& now, const UpdateList& read);

// The checks once the reader has filled `entries` and `selfEntry`: the list's newest time stamp
// must not be below `floor` (the rollback floor of data.dat, the newest stamp of a signed list
// applied before); then every entry gets its SHA-256. Answers an empty text, or the text of the
// refusal box.
QString AdmitSignedEntries(const ListDigests& digests, FileSet& entries, File& selfEntry,
                           std::int64_t floor);

}  // namespace engine
