/*
 * Stores the chosen language as a one-line file and carries a status line over from one language
 * to another. Reading goes through decoding, line splitting and a strict integer parse, and a
 * failure at any stage gives nothing; writing throws instead. The status functions rely on the
 * sign of the tag: positive for a whole text, negative for a text with a suffix, zero for neither.
 * No state is kept between calls.
 */
#include "ui/languages.h"

#include "config/window_images.h"
#include "engine/list/byte_order_mark.h"
#include "platform/files.h"
#include "ui/errors.h"

#include <QStringDecoder>

#include <cstring>

namespace ui {

namespace {

// More than any language id needs; a larger file is not a language file.
constexpr std::size_t LanguageFileLimit = 4096;

// The mark's bytes are cut off before decoding, since a leftover mark character would make the
// number unparsable.
QString DecodeText(const QByteArray& bytes) {
    const engine::ByteOrderMark mark = engine::DetectByteOrderMark(bytes);
    if (mark.encoding == QStringConverter::Utf8) {
        return QString::fromUtf8(bytes.mid(mark.length));
    }
    QStringDecoder decoder(mark.encoding);
    return decoder(bytes.mid(mark.length));
}

// Lines end with CR LF, LF or CR; a final line end opens no further line.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(line);
            line.clear();
            // CR LF is one line end, so "100\r\n" gives one line, while "100\n\r" gives two.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                ++i;
            }
        } else {
            line += c;
        }
    }
    if (!line.isEmpty()) {
        lines.append(line);
    }
    return lines;
}

}  // namespace

std::optional<int> ReadLanguageFile(const QString& path) {
    // One byte more than the limit is requested, so that a file that is too large shows as such
    // instead of passing as a cut-off one.
    const std::optional<QByteArray> bytes = platform::ReadFileBytes(path, LanguageFileLimit + 1);
    if (!bytes || static_cast<std::size_t>(bytes->size()) > LanguageFileLimit) {
        return std::nullopt;
    }
    const QStringList lines = SplitLines(DecodeText(*bytes));
    // An empty file has no lines and fails here, as does "100\r\n\r\n" with two.
    if (lines.size() != 1) {
        return std::nullopt;
    }
    bool ok = false;
    // Blanks around the number are accepted. The id is not checked against the known languages;
    // SwitchPictures answers nothing for an unknown one.
    const int id = lines.front().trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(id) : std::nullopt;
}

void WriteLanguageFile(const QString& path, int langId) {
    const QByteArray line = QByteArray::number(langId) + "\r\n";
    if (const int error = platform::WriteFileAtomically(path, line); error != 0) {
        throw WindowError(QStringLiteral("Cannot create file \"%1\". %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
}

// Works upwards until a folder exists or no parent is left, then creates on the way back, parents
// first: for "/a/b/c/f" with "/a" present, "/a/b" and then "/a/b/c".
void CreateFoldersOf(const QString& path) {
    const QString folder = platform::FolderOf(path);
    if (folder.isEmpty() || platform::FolderExists(folder)) {
        return;
    }
    CreateFoldersOf(folder);
    platform::CreateFolder(folder);
}

// Cuts by length without comparing, so `texts` must be the list the line was composed from. With
// "Loading " as text 5, tag -5 and "Loading a.txt" give "a.txt".
QString StatusSuffix(const QString& shown, int statusTag, const engine::TextList& texts) {
    if (statusTag >= 0) {
        return QString();
    }
    return shown.mid(texts.Line(-statusTag).size());
}

QString InLanguage(const QString& text, int statusTag, int langId) {
    if (statusTag == 0) {
        return text;
    }
    const int index = statusTag > 0 ? statusTag : -statusTag;
    const QString current = engine::LoadString(langId + index);
    // An empty text in the target language leaves the line alone, since replacing it would lose
    // the words.
    if (current.isEmpty() || (statusTag > 0 ? text == current : text.startsWith(current))) {
        return text;
    }
    for (const int other :
         {engine::LanguageEnglish, engine::LanguagePortuguese, engine::LanguageSpanish}) {
        const QString prefix = engine::LoadString(other + index);
        // An empty prefix must be skipped because every string starts with it.
        if (other == langId || prefix.isEmpty()) {
            continue;
        }
        if (statusTag > 0 && text == prefix) {
            return current;
        }
        // The suffix is kept as it is: for langId 200 and tag -5, the matched prefix gives way to
        // text 205 and the rest follows.
        if (statusTag < 0 && text.startsWith(prefix)) {
            return current + text.mid(prefix.size());
        }
    }
    return text;
}

// The order is English, Portuguese, Spanish in each case, with one selected picture and two plain
// ones.
std::optional<std::array<std::int32_t, 3>> SwitchPictures(int langId) {
    switch (langId) {
        case engine::LanguageEnglish:
            return std::array<std::int32_t, 3>{config::EnglishSwitchSelectedImageId,
                                               config::PortugueseSwitchImageId,
                                               config::SpanishSwitchImageId};
        case engine::LanguagePortuguese:
            return std::array<std::int32_t, 3>{config::EnglishSwitchImageId,
                                               config::PortugueseSwitchSelectedImageId,
                                               config::SpanishSwitchImageId};
        case engine::LanguageSpanish:
            return std::array<std::int32_t, 3>{config::EnglishSwitchImageId,
                                               config::PortugueseSwitchImageId,
                                               config::SpanishSwitchSelectedImageId};
        default:
            return std::nullopt;
    }
}

}  // namespace ui
