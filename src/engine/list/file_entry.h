#pragma once
// One entry of the update list and the helpers around it: digests from hexadecimal text, the
// orderings of entries, the MD5 of a local file, and UTF-8 conversions of names.

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

using Digest = std::array<std::uint8_t, 16>;
using Sha256 = std::array<std::uint8_t, 32>;

struct File {
    bool critical = false;
    bool once = false;
    QString path;  // relative to the launcher's folder, either separator
    Digest hash{};
    // The compressed size the list declares: always positive for a listed entry (the reader
    // refuses any other); 0 only for the endMarker and the missing self entry.
    std::int64_t size = 0;
    std::int64_t timestamp = 0;
    // Set only for an entry of a list whose signature was verified: a fetched file must then
    // match it as well as `hash` before it is put in place.
    std::optional<Sha256> sha256;
    // The size of the decompressed file as the list declares it (its "unpacked-size"), which
    // bounds what the pipeline writes for the entry and what the free-space check counts;
    // negative: the list does not say.
    std::int64_t unpackedSize = -1;
    // Set by the checking step alone, for an entry whose local file is current: nothing is
    // fetched for it. No value of the list can set it.
    bool settled = false;

    File() = default;
    // The first 32 characters of `hashText` are read as the digest; more are ignored.
    // Throws EngineError "Invalid hash: <text>" for fewer, or a non-hexadecimal one among them.
    File(bool critical, bool once, QString path, std::string_view hashText, std::int64_t size,
         std::int64_t timestamp);

    bool operator==(const File&) const = default;
};

// The all-zero entry that closes a vector of entries.
extern const File endMarker;

// Fills `entry.hash` from exactly 32 hexadecimal digits (either case).
// Throws EngineError "Invalid hash: <text>" otherwise.
void ParseHash(File& entry, std::string_view hashText);

// Moves the entries for which `first` holds to the front, keeping their order. The others fill
// the places left in the order the swaps leave them (not their listed order): the order in which
// both callers check and fetch them.
template <class Predicate>
void MoveToFront(std::vector<File>& files, Predicate first) {
    std::size_t i = 0;
    while (i < files.size() && first(files[i])) {
        ++i;
    }
    for (std::size_t j = i + 1; j < files.size(); ++j) {
        if (first(files[j])) {
            std::swap(files[i], files[j]);
            ++i;
        }
    }
}

// The one order of path names, for sorting entries and finding duplicates alike: every character
// case-folded (Unicode simple case folding, as QString::compare with Qt::CaseInsensitive does),
// then compared by code point. It is the same in every locale, and paths that differ only in
// letter case are equal. Any thread.
bool PathNameLess(const QString& a, const QString& b);
// The same order over the entries' paths.
bool FileNameLess(const File& a, const File& b);
// Order by time stamp (signed).
bool FileStampLess(const File& a, const File& b);

// MD5 of the file at `path`, read in 65,536-byte blocks. When the file cannot be opened, answers
// false with the error number in `openError`, for the caller to show. Thread-safe.
bool HashFile(const QString& path, Digest& digest, int& openError);

// Names longer than a conversion buffer (4,095 units or bytes and more) are cut to 4,095.
inline constexpr int ConversionLimit = 4095;
// A name that had to be cut is appended, whole, to `tooLong`, for the caller to warn about.
QString FromUtf8(std::string_view utf8, QStringList& tooLong);
// The text and caption of the warning about a name that had to be cut: "Too long: "<text>"".
QString TooLongText(const QString& text);
inline constexpr const char* TooLongCaption = "Warning";
// UTF-8 of `text`, cut like FromUtf8 where it is longer (never inside a character); a text that
// had to be cut is appended, whole, to `tooLong`, for the caller to warn about. Any thread.
std::string ToUtf8(const QString& text, QStringList& tooLong);

// Lower-case hexadecimal form of a digest.
QString DigestToHex(const Digest& digest);

}  // namespace engine
