/*
 * Turns the bytes of a downloaded list into an UpdateList and hands on its entries, or tells why
 * it can't. ParseFileList calls ReadFileList, which normalises the text with ListTextFromBody,
 * parses it and walks the root's children twice: ReadSigningFacts gathers the expiry and SHA-256
 * digests, then ReadEntries builds the File objects and drops uncontained or repeated paths.
 * ReadFileList opens no boxes and records a failed parse, number or digest in the list's error
 * field; ParseFileList turns that field into a box or an exception.
 */
#include "engine/file_list.h"

#include "engine/byte_order_mark.h"
#include "engine/errors.h"
#include "engine/hex_text.h"
#include "engine/sha256_digest.h"
#include "platform/dialogs.h"

#include <QStringDecoder>
#include <QStringList>

#include <pugixml.hpp>

#include <cstring>

namespace engine {

namespace {

const QString XmlErrorCaption = QStringLiteral("Error in XML file!");

QString DecodeBody(const QByteArray& body) {
    const ByteOrderMark mark = DetectByteOrderMark(body);
    QStringDecoder decoder(mark.encoding, QStringConverter::Flag::Stateless);
    // The slice stays in range because the length is nonzero only when the body begins with that
    // mark.
    return decoder.decode(QByteArrayView(body).sliced(mark.length));
}

// "0x" followed by the attribute's value, read strictly: up to 16 hexadecimal digits (as a
// signed 64-bit pattern), nothing else, not empty.
std::int64_t ReadTimestamp(const char* value) {
    const std::size_t length = std::strlen(value);
    // Declared to return a number although it only throws, so the rejections below can be written
    // as return statements. The value "12G" is reported as '0x12G'.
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
        // Leading zeros don't use up the 16 digits: eighteen zeros and then "FF" read as 255. A
        // seventeenth significant digit fails before the shift could push bits out of the result.
        // Sixteen F digits give -1.
        if (significant > 0 || digit != 0) {
            if (++significant > 16) {
                return fail();
            }
        }
        result = (result << 4) | static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::int64_t>(result);
}

bool IsSeparator(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// The file a path names, written one way: "/" between segments, no empty or "." segments.
// "Data\a.bin", "Data/a.bin" and "Data//./a.bin" are one file on disk, so a list naming it
// twice would have the later entry overwrite the first and never be current.
File FileKey(const QString& path) {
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
    // Only the path is filled, since FileSet compares nothing else. Letter case is kept here and
    // folded by that comparison.
    File key;
    key.path = segments.join(QLatin1Char('/'));
    return key;
}

}  // namespace

bool IsContainedPath(const QString& path) {
    if (!path.isEmpty() && IsSeparator(path.front())) {
        return false;
    }
    // Refuses "C:\a" and the drive-relative "C:a" alike; a colon further along the path is not
    // looked at.
    if (path.size() >= 2 && path[1] == QLatin1Char(':')) {
        return false;
    }
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        // Compares whole segments, so "a/../b" is refused while "a..b/c" passes. An empty path has
        // one empty segment and passes too.
        if (QStringView(path).sliced(start, end - start) == QLatin1String("..")) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

QByteArray ListTextFromBody(const QByteArray& body) {
    const QString text = DecodeBody(body);
    QString joined;
    // One extra unit, because a last line without a break still gains an LF.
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
        // CR LF counts as one break, while a lone CR or LF is a break by itself: "a\r\n\rb"
        // becomes "a\n\nb\n". Without this step each CR LF would add an empty line.
        if (end < text.size() && text[end] == QLatin1Char('\r') && end + 1 < text.size() &&
            text[end + 1] == QLatin1Char('\n')) {
            ++end;
        }
        i = end + 1;
    }
    return joined.toUtf8();
}

namespace {

// The facts a signed list is checked by, from every element (non-elements are skipped).
void ReadSigningFacts(const pugi::xml_node& root, UpdateList& list) {
    if (const pugi::xml_attribute expires = root.attribute("expires"); !expires.empty()) {
        list.expires = QString::fromUtf8(expires.value());
    }
    bool first = true;
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        // The flag is cleared before the element test below, so "self" has its special meaning
        // only as the very first child, the same rule ReadEntries follows.
        const bool self = first && std::strcmp(node.name(), "self") == 0;
        first = false;
        if (node.type() != pugi::node_element) {
            continue;  // the reader rejects such a list by its missing digest
        }
        const QString path = QString::fromUtf8(node.attribute("path").value());
        const std::optional<Sha256> digest = ParseSha256(node.attribute("sha256").value());
        if (!digest) {
            // Keeps the first path whose digest is absent or unreadable; later ones don't replace
            // it. The self element is held to this as well.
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

void ReadEntries(const pugi::xml_node& root, UpdateList& list) {
    pugi::xml_node node = root.first_child();
    if (node && std::strcmp(node.name(), "self") == 0) {
        File own;
        own.path = FromUtf8(node.attribute("path").value(), list.tooLong);
        // Runs before the containment test, so a bad hash ends the reading even when the path
        // would have been dropped. The File constructor below has the same effect for ordinary
        // entries.
        ParseHash(own, node.attribute("hash").value());
        own.size = node.attribute("size").as_llong(-1);
        list.selfEntry = IsContainedPath(own.path) ? own : File{};
        node = node.next_sibling();
    }

    FileSet files;  // FileKey of every entry taken, in the entries' case-insensitive order
    bool any = false;
    for (; node; node = node.next_sibling()) {
        const bool critical = std::strcmp(node.name(), "critical") == 0;
        // Presence alone counts, so once="0" sets it too.
        const bool once = !node.attribute("once").empty();
        QString path = FromUtf8(node.attribute("path").value(), list.tooLong);
        const char* hashText = node.attribute("hash").value();
        const std::int64_t size = node.attribute("size").as_llong(0);
        const pugi::xml_attribute stamp = node.attribute("timestamp");
        const std::int64_t timestamp = stamp.empty() ? 0 : ReadTimestamp(stamp.value());
        File entry(critical, once, std::move(path), hashText, size, timestamp);
        // The containment test comes first, so a refused path never claims a key. Of two entries
        // with one key the earlier is taken, and the later one's stamp is ignored as well.
        if (IsContainedPath(entry.path) && files.insert(FileKey(entry.path)).second) {
            // The first entry taken sets the newest stamp whatever its value, so a list with only
            // negative stamps reports a negative newest. The stamp is read before the entry is
            // moved into the set.
            if (!any || entry.timestamp > list.newestStamp) {
                list.newestStamp = entry.timestamp;
                any = true;
            }
            list.entries.insert(std::move(entry));
        }
    }
}

}  // namespace

UpdateList ReadFileList(const QByteArray& body) {
    UpdateList list;
    const QByteArray text = ListTextFromBody(body);
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_string(text.constData(), pugi::parse_default);
    if (!parsed) {
        list.error = {ListError::Kind::NotXml, QString::fromUtf8(parsed.description())};
        return list;
    }
    const pugi::xml_node root = document.document_element();
    // Done before the checks that can fail, so a list rejected for a timestamp element or a bad
    // entry still carries its signing facts.
    ReadSigningFacts(root, list);
    // Searches the tree at every depth but looks at node names only, so the timestamp attribute of
    // an entry is unaffected.
    const pugi::xml_node forbidden = document.find_node(
        [](const pugi::xml_node& node) { return std::strcmp(node.name(), "timestamp") == 0; });
    if (forbidden) {
        list.error = {ListError::Kind::TimestampElement,
                      QStringLiteral("Invalid XML (contains <timestamp />)!")};
        return list;
    }
    // ReadEntries fills the list as it goes, so after a throw the entries taken so far remain in
    // it. Check the error kind before using them.
    try {
        ReadEntries(root, list);
    } catch (const ConvertError& error) {
        list.error = {ListError::Kind::InvalidNumber, error.message()};
    } catch (const EngineError& error) {
        list.error = {ListError::Kind::InvalidDigest, error.message()};
    }
    return list;
}

bool ParseFileList(const QByteArray& body, FileSet& entries, File& selfEntry) {
    UpdateList list = ReadFileList(body);
    // Names that were cut are reported before the error is looked at, so these warnings appear
    // even when the list is then rejected.
    for (const QString& name : list.tooLong) {
        ShowTooLong(name);
    }
    switch (list.error.kind) {
        case ListError::Kind::None:
            break;
        case ListError::Kind::NotXml:
        case ListError::Kind::TimestampElement:
            platform::ShowMessage(list.error.text, XmlErrorCaption, platform::DialogIcon::Error);
            return false;
        case ListError::Kind::InvalidNumber:
            throw ConvertError(list.error.text);
        case ListError::Kind::InvalidDigest:
            throw EngineError(list.error.text);
    }
    // Reached only without an error: after a false answer or a throw both outputs are as the
    // caller left them.
    entries = std::move(list.entries);
    selfEntry = list.selfEntry;
    return true;
}

}  // namespace engine
