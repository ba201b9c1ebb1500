#include "engine/list/file_list.h"

#include "engine/digest/hex_text.h"
#include "engine/digest/sha256_digest.h"
#include "engine/errors.h"
#include "engine/list/byte_order_mark.h"
#include "engine/list/entry_path.h"
#include "platform/memory.h"

#include <QStringDecoder>
#include <QStringList>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

namespace {

QString DecodeBody(const QByteArray& body) {
    const ByteOrderMark mark = DetectByteOrderMark(body);
    QStringDecoder decoder(mark.encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(body).sliced(mark.length));
}

// "0x" followed by the attribute's value, read strictly: up to 16 hexadecimal digits (as a
// signed 64-bit pattern), nothing else, not empty.
std::int64_t ReadTimestamp(const char* value) {
    const std::size_t length = std::strlen(value);
    auto fail = [value]() -> std::int64_t {
        throw ConvertError(QStringLiteral("'0x") + QString::fromUtf8(value) +
                           QStringLiteral("' is not a valid integer value"));
    };
    if (length == 0) {
        return fail();
    }
    std::uint64_t result = 0;
    int significant = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int digit = HexDigitValue(value[i]);
        if (digit < 0) {
            return fail();
        }
        if (significant > 0 || digit != 0) {
            if (++significant > 16) {
                return fail();
            }
        }
        result = (result << 4) | static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::int64_t>(result);
}

// A whole number of the list: decimal digits only, or, for a `size` (which launchers have always
// read so), also "0x" and hexadecimal digits with blanks around them. Nothing for any other
// text, a sign, or a value beyond 64 bits.
std::optional<std::int64_t> ReadWholeNumber(const char* text, bool sizeSpelling) {
    std::string_view value(text);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (sizeSpelling && !value.empty() && blank(value.front())) {
        value.remove_prefix(1);
    }
    while (sizeSpelling && !value.empty() && blank(value.back())) {
        value.remove_suffix(1);
    }
    int base = 10;
    if (sizeSpelling && value.size() > 2 && value[0] == '0' &&
        (value[1] == 'x' || value[1] == 'X')) {
        base = 16;
        value.remove_prefix(2);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (const char c : value) {
        const int digit = base == 16 ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0 || number > (INT64_MAX - digit) / base) {
            return std::nullopt;
        }
        number = number * base + digit;
    }
    return number;
}

// The sizes of an entry (or of the self element). "size" must be a positive whole number: an
// entry of no bytes, or of a size that is none, cannot be fetched, and reading it as 0 once
// passed for "nothing to fetch". "unpacked-size" is optional (-1: the list does not say); when
// given it must be a whole number. Throws ConvertError naming the entry otherwise. A self
// element may leave out its size (-1).
void ReadSizes(const pugi::xml_node& node, File& entry, bool sizeOptional) {
    const QString named = QStringLiteral("The entry \"") + entry.path + QStringLiteral("\" has ");
    const pugi::xml_attribute size = node.attribute("size");
    if (size.empty()) {
        if (!sizeOptional) {
            throw ConvertError(named + QStringLiteral("no size."));
        }
        entry.size = -1;
    } else {
        const std::optional<std::int64_t> value = ReadWholeNumber(size.value(), true);
        if (!value || *value <= 0) {
            throw ConvertError(named + QStringLiteral("the size \"") +
                               QString::fromUtf8(size.value()) +
                               QStringLiteral("\", which is not a positive whole number."));
        }
        entry.size = *value;
    }
    const pugi::xml_attribute unpacked = node.attribute(UnpackedSizeAttribute);
    if (unpacked.empty()) {
        entry.unpackedSize = -1;
        return;
    }
    const std::optional<std::int64_t> value = ReadWholeNumber(unpacked.value(), false);
    if (!value) {
        throw ConvertError(named + QStringLiteral("the ") + QLatin1String(UnpackedSizeAttribute) +
                           QStringLiteral(" \"") + QString::fromUtf8(unpacked.value()) +
                           QStringLiteral("\", which is not a whole number."));
    }
    entry.unpackedSize = *value;
}

bool IsEmptyOrDot(QStringView segment) {
    return segment.isEmpty() || segment == QLatin1String(".");
}

// True when `path` is written the one way FileKey writes it: segments between single "\",
// none empty or ".". Lists written by the publisher are, so their keys cost no copy.
bool IsKeyForm(const QString& path) {
    return !path.contains(QLatin1Char('/')) &&
           EachSegment(path, [](QStringView segment) { return !IsEmptyOrDot(segment); });
}

// The file a path names, written one way: "\" between segments, no empty or "." segments.
// "Data\a.bin", "Data/a.bin" and "Data//./a.bin" are one file on disk, so a list naming it
// twice would have the later entry overwrite the first and never be current.
QString FileKey(const QString& path) {
    QStringList segments;
    EachSegment(path, [&](QStringView segment) {
        if (!IsEmptyOrDot(segment)) {
            segments << segment.toString();
        }
        return true;
    });
    return segments.join(QLatin1Char('\\'));
}

struct KeyOrder {
    bool operator()(const QString& a, const QString& b) const { return PathNameLess(a, b); }
};

// Whether the file that `key` (a FileKey) names was taken already. An entry written in key form
// is its own key, so the entries themselves answer for those, and only the keys of entries
// written otherwise are kept apart: a second set of a million keys would cost as much memory
// as the entries' texts.
bool KeyTaken(const FileSet& entries, const std::set<QString, KeyOrder>& otherKeys,
              const QString& key) {
    if (otherKeys.count(key) != 0) {
        return true;
    }
    // Past every entry taken: the usual case for a list in the publisher's order.
    if (entries.empty() || PathNameLess(entries.rbegin()->path, key)) {
        return false;
    }
    File probe;
    probe.path = key;
    return entries.count(probe) != 0;
}

// Inserts into an ordered set, trying the end first: a publisher writes its list in this
// order, so each insertion then costs a comparison or two instead of a search. Answers false
// when an equal element is there already.
template <class Set, class Value>
bool InsertInOrder(Set& set, Value&& value) {
    const std::size_t before = set.size();
    set.insert(set.end(), std::forward<Value>(value));
    return set.size() != before;
}

// The decoded text of a body that needs no decoding: UTF-8 (a byte-order mark skipped) that
// is valid, so the text decoder would hand back the same characters. Its lines are ended by
// one LF each, as ListTextFromBody does; nothing when the body needs the decoder.
std::optional<QByteArray> Utf8ListText(const QByteArray& body) {
    QByteArrayView bytes(body);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes = bytes.sliced(3);
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            return std::nullopt;  // the decoder drops a second mark too
        }
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        return std::nullopt;
    }
    if (!bytes.isValidUtf8()) {
        return std::nullopt;
    }
    const bool endsWithLf = !bytes.isEmpty() && bytes.back() == '\n';
    if (!bytes.contains('\r') && (endsWithLf || bytes.isEmpty())) {
        // Already in its final form: share the body's bytes.
        return bytes.size() == body.size() ? body : bytes.toByteArray();
    }
    QByteArray text;
    text.reserve(bytes.size() + 1);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            text += c;
        }
    }
    if (!text.endsWith('\n')) {
        text += '\n';
    }
    return text;
}

}  // namespace

bool IsContainedPath(const QString& path) {
    if (!path.isEmpty() && IsPathSeparator(path.front())) {
        return false;
    }
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) {
        return false;
    }
    return EachSegment(path, [](QStringView segment) { return segment != QLatin1String(".."); });
}

QByteArray ListTextFromBody(const QByteArray& body) {
    if (std::optional<QByteArray> text = Utf8ListText(body)) {
        return *std::move(text);
    }
    const QString text = DecodeBody(body);
    QString joined;
    joined.reserve(text.size() + 1);
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && text[end] != QLatin1Char('\r') &&
               text[end] != QLatin1Char('\n')) {
            ++end;
        }
        joined += QStringView(text).sliced(i, end - i);
        joined += QLatin1Char('\n');
        if (end < text.size() && text[end] == QLatin1Char('\r') && end + 1 < text.size() &&
            text[end + 1] == QLatin1Char('\n')) {
            ++end;
        }
        i = end + 1;
    }
    return joined.toUtf8();
}

namespace {

// The facts a signed list is checked by, from the element `node` and its following siblings
// (non-elements are skipped); `first` says whether `node` is the document element's first child
// and is cleared once one was seen.
void ReadSigningFacts(pugi::xml_node node, UpdateList& list, bool& first) {
    for (; node; node = node.next_sibling()) {
        const bool self = first && std::strcmp(node.name(), "self") == 0;
        first = false;
        if (node.type() != pugi::node_element) {
            continue;  // the reader rejects such a list by its missing digest
        }
        const QString path = QString::fromUtf8(node.attribute("path").value());
        const std::optional<Sha256> digest = ParseSha256(node.attribute("sha256").value());
        if (!digest) {
            if (!list.lackingSha256) {
                list.lackingSha256 = path;
            }
        } else if (self) {
            list.digests.self = digest;
        } else {
            list.digests.entries.emplace(path, *digest);
        }
    }
}

void ReadExpiry(const pugi::xml_node& root, UpdateList& list) {
    if (const pugi::xml_attribute expires = root.attribute("expires"); !expires.empty()) {
        list.expires = QString::fromUtf8(expires.value());
    }
}

bool HasTimestampElement(const pugi::xml_document& document) {
    return document.find_node(
        [](const pugi::xml_node& node) { return std::strcmp(node.name(), "timestamp") == 0; });
}

// Takes the entries of the document element's children, in order, possibly from several
// documents (the pieces of one list): the state that spans them lives here.
class EntryReader {
public:
    explicit EntryReader(UpdateList& list) : list_(list) {}

    // From `node` through its following siblings; `node` is the document element's first
    // child when no node was read before. Throws as the entry it meets does.
    void Read(pugi::xml_node node, bool removeRead);

private:
    UpdateList& list_;
    std::set<QString, KeyOrder> otherKeys_;  // FileKey of every entry taken not in key form
    bool any_ = false;
    bool first_ = true;
};

void EntryReader::Read(pugi::xml_node node, bool removeRead) {
    const bool first = first_ && node;
    first_ = first_ && !node;
    if (first && std::strcmp(node.name(), "self") == 0) {
        File own;
        own.path = FromUtf8(node.attribute("path").value(), list_.tooLong);
        ParseHash(own, node.attribute("hash").value());
        ReadSizes(node, own, true);
        list_.selfEntry = IsContainedPath(own.path) ? own : File{};
        node = node.next_sibling();
    }

    FileSet& entries = list_.entries;
    for (pugi::xml_node next; node; node = next) {
        next = node.next_sibling();
        const bool critical = std::strcmp(node.name(), "critical") == 0;
        const bool once = !node.attribute("once").empty();
        QString path = FromUtf8(node.attribute("path").value(), list_.tooLong);
        const char* hashText = node.attribute("hash").value();
        const pugi::xml_attribute stamp = node.attribute("timestamp");
        const std::int64_t timestamp = stamp.empty() ? 0 : ReadTimestamp(stamp.value());
        File entry(critical, once, std::move(path), hashText, 0, timestamp);
        ReadSizes(node, entry, false);
        if (IsContainedPath(entry.path)) {
            const bool keyForm = IsKeyForm(entry.path);
            QString key = keyForm ? entry.path : FileKey(entry.path);
            if (!KeyTaken(entries, otherKeys_, key)) {
                if (!keyForm) {
                    otherKeys_.insert(std::move(key));
                }
                if (!any_ || entry.timestamp > list_.newestStamp) {
                    list_.newestStamp = entry.timestamp;
                    any_ = true;
                }
                InsertInOrder(entries, std::move(entry));
            }
        }
        if (removeRead) {
            // What has been read goes, so the document shrinks while the entries grow.
            node.parent().remove_child(node);
        }
    }
}

// The error of the entries as the list keeps it.
template <class Read>
void CatchEntryError(UpdateList& list, Read read) {
    try {
        read();
    } catch (const ConvertError& error) {
        list.error = {ListError::Kind::InvalidNumber, error.message()};
    } catch (const EngineError& error) {
        list.error = {ListError::Kind::InvalidDigest, error.message()};
    }
}

UpdateList NotXml(const pugi::xml_parse_result& parsed) {
    UpdateList list;
    list.error = {ListError::Kind::NotXml, QString::fromUtf8(parsed.description())};
    return list;
}

// The whole document parsed at once, in the text's own bytes.
UpdateList ReadWholeText(QByteArray text, qsizetype length) {
    UpdateList list;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(
        text.data(), static_cast<std::size_t>(length), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        return NotXml(parsed);
    }
    const pugi::xml_node root = document.document_element();
    ReadExpiry(root, list);
    bool first = true;
    ReadSigningFacts(root.first_child(), list, first);
    if (HasTimestampElement(document)) {
        list.error = {ListError::Kind::TimestampElement,
                      QStringLiteral("Invalid XML (contains <timestamp />)!")};
        return list;
    }
    EntryReader reader(list);
    CatchEntryError(list, [&] { reader.Read(root.first_child(), true); });
    return list;
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where a list of the plain shape lies: the prolog and the document element's start tag end at
// `childrenBegin`, its children (elements without content) end at `childrenEnd`, where its end
// tag begins; `cuts` divide the children into pieces at ends of children.
struct PlainLayout {
    qsizetype childrenBegin = 0;
    qsizetype childrenEnd = 0;
    std::vector<qsizetype> cuts;  // ascending, inside (childrenBegin, childrenEnd)
};

// Scans the plain shape the publisher writes: whitespace, processing instructions (the XML
// declaration among them) and comments, then one start tag, then only elements of the form
// <name attribute="value" ... /> and whitespace up to the first "</". The scan settles only
// where each piece of markup ends, as the XML parser finds it for markup it accepts; the parser
// itself still judges every byte. Nothing for a text of any other shape.
class PlainScanner {
public:
    PlainScanner(const char* text, qsizetype length) : s_(text), n_(length) {}

    std::optional<PlainLayout> Scan(qsizetype pieceBytes) {
        PlainLayout layout;
        for (;;) {
            SkipSpace();
            if (At("<?")) {
                if (!SkipPast(i_ + 2, "?>")) {
                    return std::nullopt;
                }
            } else if (At("<!--")) {
                if (!SkipPast(i_ + 4, "-->")) {
                    return std::nullopt;
                }
            } else {
                break;
            }
        }
        if (!Tag() || selfClosing_) {
            return std::nullopt;
        }
        layout.childrenBegin = i_;
        qsizetype pieceStart = i_;
        for (;;) {
            SkipSpace();
            if (At("</")) {
                break;
            }
            if (!Tag() || !selfClosing_) {
                return std::nullopt;
            }
            if (i_ - pieceStart >= pieceBytes) {
                layout.cuts.push_back(i_);
                pieceStart = i_;
            }
        }
        layout.childrenEnd = i_;
        if (!layout.cuts.empty() && layout.cuts.back() == i_) {
            layout.cuts.pop_back();
        }
        return layout;
    }

private:
    static bool IsNameStop(char c) {
        return IsXmlSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' ||
               c == '\'' || c == '\0';
    }
    bool At(const char* what) const {
        const std::size_t length = std::strlen(what);
        return static_cast<std::size_t>(n_ - i_) >= length &&
               std::memcmp(s_ + i_, what, length) == 0;
    }
    void SkipSpace() {
        while (i_ < n_ && IsXmlSpace(s_[i_])) {
            ++i_;
        }
    }
    bool SkipPast(qsizetype from, const char* end) {
        const QByteArrayView rest(s_ + from, n_ - from);
        const qsizetype at = rest.indexOf(QByteArrayView(end));
        if (at < 0) {
            return false;
        }
        i_ = from + at + static_cast<qsizetype>(std::strlen(end));
        return true;
    }
    bool Name() {
        const qsizetype start = i_;
        while (i_ < n_ && !IsNameStop(s_[i_])) {
            ++i_;
        }
        return i_ > start;
    }
    // "<" name, attributes, then ">" or "/>" (`selfClosing_`); the position after it.
    bool Tag() {
        if (i_ >= n_ || s_[i_] != '<') {
            return false;
        }
        ++i_;
        if (i_ < n_ && (s_[i_] == '!' || s_[i_] == '?')) {
            return false;
        }
        if (!Name()) {
            return false;
        }
        for (;;) {
            SkipSpace();
            if (At("/>") || At(">")) {
                selfClosing_ = s_[i_] == '/';
                i_ += selfClosing_ ? 2 : 1;
                return true;
            }
            if (!Name()) {
                return false;
            }
            SkipSpace();
            if (!At("=")) {
                return false;
            }
            ++i_;
            SkipSpace();
            if (i_ >= n_ || (s_[i_] != '"' && s_[i_] != '\'')) {
                return false;
            }
            const char quote = s_[i_];
            const void* close =
                std::memchr(s_ + i_ + 1, quote, static_cast<std::size_t>(n_ - i_ - 1));
            if (close == nullptr) {
                return false;
            }
            i_ = static_cast<const char*>(close) - s_ + 1;
        }
    }

    const char* s_;
    qsizetype n_;
    qsizetype i_ = 0;
    bool selfClosing_ = false;
};

// A list of the plain shape read in pieces: the prolog, start and end tags and what follows
// (a small copy) as one document, each piece of children as a fragment of its own, parsed from
// a small copy and dropped once its entries are taken. What the whole document's parse would
// give, in the same order of precedence: its first syntax error, then a "timestamp" element,
// then the first entry that cannot be read; the facts a signed list is checked by come from
// every child. When the text is held alone, the bytes of the pieces read go back to the system,
// so that the text and the entries are not held whole at once.
UpdateList ReadPlainText(QByteArray text, qsizetype length, const PlainLayout& layout) {
    const char* bytes = text.constData();
    QByteArray frame(bytes, layout.childrenBegin);
    frame.append(bytes + layout.childrenEnd, length - layout.childrenEnd);
    pugi::xml_document outer;
    const pugi::xml_parse_result outerParsed =
        outer.load_buffer_inplace(frame.data(), static_cast<std::size_t>(frame.size()),
                                  pugi::parse_default, pugi::encoding_utf8);
    if (!outerParsed && outerParsed.offset < layout.childrenBegin) {
        return NotXml(outerParsed);
    }

    UpdateList list;
    if (outerParsed) {
        ReadExpiry(outer.document_element(), list);
    }
    bool timestampElement = outerParsed && HasTimestampElement(outer);
    bool firstFact = true;
    EntryReader reader(list);
    const bool alone = text.isDetached();
    QByteArray piece;
    qsizetype start = layout.childrenBegin;
    for (std::size_t cut = 0; cut <= layout.cuts.size(); ++cut) {
        const qsizetype end = cut < layout.cuts.size() ? layout.cuts[cut] : layout.childrenEnd;
        piece = QByteArray(bytes + start, end - start);
        if (alone) {
            platform::DiscardPages(text.data() + layout.childrenBegin,
                                   static_cast<std::size_t>(end - layout.childrenBegin));
            bytes = text.constData();
        }
        start = end;
        if (piece.isEmpty()) {
            continue;  // no children: nothing to parse
        }
        pugi::xml_document document;
        // The terminating NUL ends the piece where the next child would begin.
        const pugi::xml_parse_result parsed = document.load_buffer_inplace(
            piece.data(), static_cast<std::size_t>(piece.size()) + 1,
            pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
        if (!parsed) {
            return NotXml(parsed);
        }
        ReadSigningFacts(document.first_child(), list, firstFact);
        timestampElement = timestampElement || HasTimestampElement(document);
        if (!timestampElement && !list.error) {
            CatchEntryError(list, [&] { reader.Read(document.first_child(), false); });
        }
    }
    if (!outerParsed) {
        return NotXml(outerParsed);
    }
    if (timestampElement) {
        UpdateList facts;
        facts.expires = std::move(list.expires);
        facts.digests = std::move(list.digests);
        facts.lackingSha256 = std::move(list.lackingSha256);
        facts.error = {ListError::Kind::TimestampElement,
                       QStringLiteral("Invalid XML (contains <timestamp />)!")};
        return facts;
    }
    return list;
}

// Bytes of children per piece when a list is read in pieces.
constexpr qsizetype ListPieceBytes = 1 << 20;

}  // namespace

UpdateList ReadFileListWhole(QByteArray body) {
    QByteArray text = ListTextFromBody(body);
    body = QByteArray();
    const qsizetype length = qstrnlen(text.constData(), static_cast<std::size_t>(text.size()));
    return ReadWholeText(std::move(text), length);
}

UpdateList ReadFileListInPieces(QByteArray body, qsizetype pieceBytes) {
    // Shares the body's bytes when they need no change; the body's own copy goes, so that a
    // caller's only copy is the one read.
    QByteArray text = ListTextFromBody(body);
    body = QByteArray();
    // As with load_string the text ends at its first NUL and is read as UTF-8.
    const qsizetype length = qstrnlen(text.constData(), static_cast<std::size_t>(text.size()));
    if (const std::optional<PlainLayout> layout =
            PlainScanner(text.constData(), length).Scan(std::max<qsizetype>(pieceBytes, 1))) {
        return ReadPlainText(std::move(text), length, *layout);
    }
    // Parsed where it lies (the text is ours) rather than copied once more.
    return ReadWholeText(std::move(text), length);
}

UpdateList ReadFileList(QByteArray body) {
    return ReadFileListInPieces(std::move(body), ListPieceBytes);
}

}  // namespace engine
