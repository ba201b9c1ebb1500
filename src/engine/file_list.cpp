#include "engine/file_list.h"

#include "engine/errors.h"
#include "platform/dialogs.h"

#include <QStringDecoder>
#include <QStringList>

#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

namespace engine {

namespace {

const QString XmlErrorCaption = QStringLiteral("Error in XML file!");

QString DecodeBody(const QByteArray& body) {
    auto startsWith = [&body](std::initializer_list<unsigned char> mark) {
        if (body.size() < static_cast<qsizetype>(mark.size())) {
            return false;
        }
        return std::equal(mark.begin(), mark.end(), body.begin(), [](unsigned char m, char b) {
            return m == static_cast<unsigned char>(b);
        });
    };
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype skip = 0;
    if (startsWith({0xEF, 0xBB, 0xBF})) {
        skip = 3;
    } else if (startsWith({0xFF, 0xFE})) {
        encoding = QStringConverter::Utf16LE;
        skip = 2;
    } else if (startsWith({0xFE, 0xFF})) {
        encoding = QStringConverter::Utf16BE;
        skip = 2;
    }
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(QByteArrayView(body).sliced(skip));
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
        const char c = value[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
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

// The "unpacked-size" attribute: decimal digits only. Missing or malformed, the list does not
// say (-1): readers of old ignore the attribute, and so does this one then.
std::int64_t ReadUnpackedSize(const pugi::xml_node& node) {
    const char* value = node.attribute(UnpackedSizeAttribute).value();
    if (*value == '\0') {
        return -1;
    }
    std::int64_t size = 0;
    for (; *value != '\0'; ++value) {
        const int digit = *value - '0';
        if (digit < 0 || digit > 9 || size > (INT64_MAX - digit) / 10) {
            return -1;
        }
        size = size * 10 + digit;
    }
    return size;
}

bool IsSeparator(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// True when `path` is written the one way FileKey writes it: segments between single "\",
// none empty or ".". Lists written by the publisher are, so their keys cost no copy.
bool IsKeyForm(const QString& path) {
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype end = start;
        while (end < path.size() && path[end] != QLatin1Char('\\')) {
            if (path[end] == QLatin1Char('/')) {
                return false;
            }
            ++end;
        }
        const QStringView segment = QStringView(path).sliced(start, end - start);
        if (segment.isEmpty() || segment == QLatin1String(".")) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The file a path names, written one way: "\" between segments, no empty or "." segments.
// "Data\a.bin", "Data/a.bin" and "Data//./a.bin" are one file on disk, so a list naming it
// twice would have the later entry overwrite the first and never be current.
QString FileKey(const QString& path) {
    QStringList segments;
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const QStringView segment = QStringView(path).sliced(start, end - start);
        if (!segment.isEmpty() && segment != QLatin1String(".")) {
            segments << segment.toString();
        }
        start = end + 1;
    }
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
    if (!path.isEmpty() && IsSeparator(path.front())) {
        return false;
    }
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) {
        return false;
    }
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        if (QStringView(path).sliced(start, end - start) == QLatin1String("..")) {
            return false;
        }
        start = end + 1;
    }
    return true;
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

bool ParseFileList(QByteArray body, FileSet& entries, File& selfEntry) {
    // Shares the body's bytes when they need no change; the body's own copy goes, so that a
    // caller's only copy is parsed where it lies.
    QByteArray text = ListTextFromBody(body);
    body = QByteArray();
    pugi::xml_document document;
    // Parsed where it lies (the text is ours) rather than copied once more; as with
    // load_string the text ends at its first NUL and is read as UTF-8.
    const pugi::xml_parse_result parsed = document.load_buffer_inplace(
        text.data(), qstrnlen(text.constData(), static_cast<std::size_t>(text.size())),
        pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        platform::ShowMessage(QString::fromUtf8(parsed.description()), XmlErrorCaption,
                              platform::DialogIcon::Error);
        return false;
    }
    const pugi::xml_node forbidden = document.find_node(
        [](const pugi::xml_node& node) { return std::strcmp(node.name(), "timestamp") == 0; });
    if (forbidden) {
        platform::ShowMessage(QStringLiteral("Invalid XML (contains <timestamp />)!"),
                              XmlErrorCaption, platform::DialogIcon::Error);
        return false;
    }

    pugi::xml_node node = document.document_element().first_child();
    if (node && std::strcmp(node.name(), "self") == 0) {
        File own;
        own.path = FromUtf8(node.attribute("path").value());
        ParseHash(own, node.attribute("hash").value());
        own.size = node.attribute("size").as_llong(-1);
        own.unpackedSize = ReadUnpackedSize(node);
        selfEntry = IsContainedPath(own.path) ? own : File{};
        node = node.next_sibling();
    } else {
        selfEntry = File{};
    }

    entries.clear();
    std::set<QString, KeyOrder> otherKeys;  // FileKey of every entry taken not in key form
    pugi::xml_node root = document.document_element();
    for (pugi::xml_node next; node; node = next) {
        next = node.next_sibling();
        const bool critical = std::strcmp(node.name(), "critical") == 0;
        const bool once = !node.attribute("once").empty();
        QString path = FromUtf8(node.attribute("path").value());
        const char* hashText = node.attribute("hash").value();
        const std::int64_t size = node.attribute("size").as_llong(0);
        const pugi::xml_attribute stamp = node.attribute("timestamp");
        const std::int64_t timestamp = stamp.empty() ? 0 : ReadTimestamp(stamp.value());
        File entry(critical, once, std::move(path), hashText, size, timestamp);
        entry.unpackedSize = ReadUnpackedSize(node);
        if (IsContainedPath(entry.path)) {
            const bool keyForm = IsKeyForm(entry.path);
            QString key = keyForm ? entry.path : FileKey(entry.path);
            if (!KeyTaken(entries, otherKeys, key)) {
                if (!keyForm) {
                    otherKeys.insert(std::move(key));
                }
                InsertInOrder(entries, std::move(entry));
            }
        }
        // What has been read goes, so the document shrinks while the entries grow.
        root.remove_child(node);
    }
    return true;
}

}  // namespace engine
