#pragma once
// The reader of the update list files.xml. Runs on the update worker's thread.

#include "engine/list/file_entry.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

#include <set>

namespace engine {

struct FileNameOrder {
    bool operator()(const File& a, const File& b) const { return FileNameLess(a, b); }
};
// Entries sorted by path, case-insensitively; paths differing only in case are one entry.
using FileSet = std::set<File, FileNameOrder>;

// True for a path that stays inside the launcher's folder: not rooted at either separator, no
// drive ("X:"), and no ".." segment between separators of either kind.
bool IsContainedPath(const QString& path);

// The attribute of an entry (and of the self element) that gives its decompressed size in
// decimal bytes. Optional; a reader that does not know it ignores it.
inline constexpr const char* UnpackedSizeAttribute = "unpacked-size";

// The SHA-256 digests a list gives, by the path text of each element (as written). Only a
// signed list's are used.
struct ListDigests {
    std::optional<Sha256> self;
    std::map<QString, Sha256> entries;  // the first element of a path wins, as in the reader
    bool operator==(const ListDigests&) const = default;
};

// Why a list could not be read, as a value: the caller decides how to show it.
struct ListError {
    enum class Kind {
        None,
        NotXml,            // box caption "Error in XML file!"
        TimestampElement,  // a "timestamp" element anywhere: the same caption
        InvalidDigest,     // "Invalid hash: <text>"
        InvalidNumber,     // a time stamp that is not hexadecimal
    };
    Kind kind = Kind::None;
    QString text;
    explicit operator bool() const { return kind != Kind::None; }
    bool operator==(const ListError&) const = default;
};

// Everything the run takes from files.xml, read once.
struct UpdateList {
    // Entries sorted by path; those whose paths are not contained, and later duplicates, are
    // dropped.
    FileSet entries;
    File selfEntry;                // the all-zero entry when the list names no launcher
    std::int64_t newestStamp = 0;  // the greatest entry time stamp; 0 without entries
    // What a signed list must give: the "expires" attribute of the document element (nothing
    // when absent), each element's "sha256", and the path of the first element without a valid
    // one (nothing when every element has one).
    std::optional<QString> expires;
    ListDigests digests;
    std::optional<QString> lackingSha256;
    // Names the reader had to cut (see FromUtf8), in document order, for "Too long" warnings.
    QStringList tooLong;
    ListError error;  // set: the fields above it may be partly filled and must not be used
    bool operator==(const UpdateList&) const = default;
};

// Reads the downloaded body of files.xml. Shows no box and throws nothing for a bad list: the
// error is in the answer. Any thread.
// The body is taken by value: a caller that hands over the only copy (std::move) lets the
// reader parse in its bytes instead of copying the whole list once more.
UpdateList ReadFileList(QByteArray body);
// ReadFileList's two ways of reading, for the tests that hold them to one answer: the whole
// document parsed at once, and a list of the publisher's plain shape (only childless elements
// below the document element) read in pieces of about `pieceBytes` bytes of children, whose
// parsed documents are dropped as their entries are taken (any other list is parsed at once).
// ReadFileList reads in pieces of 1 MiB.
UpdateList ReadFileListWhole(QByteArray body);
UpdateList ReadFileListInPieces(QByteArray body, qsizetype pieceBytes);

// The body decoded as text lines (a byte-order mark picks UTF-8, UTF-16 LE or BE; without one
// UTF-8), every line ended by one LF, in UTF-8: the text the XML parser reads.
QByteArray ListTextFromBody(const QByteArray& body);

}  // namespace engine
