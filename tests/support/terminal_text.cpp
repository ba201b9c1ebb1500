/*
 * Decodes a program's output as UTF-8 and describes the first character a terminal would obey
 * instead of show.
 */
#include "support/terminal_text.h"

#include <QStringDecoder>

#include <algorithm>

namespace testing_support {

namespace {

// Only the line feed is excused: a tab or a carriage return counts as unprintable.
bool Unprintable(char32_t c) {
    return (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

}  // namespace

QString UnprintableIn(QByteArrayView output) {
    // Stateless makes a sequence cut off at the end an error instead of a wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(output);
    if (decoder.hasError()) {
        return QStringLiteral("invalid UTF-8");
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Going by UTF-16 units is enough, as none of the tested ranges reaches the surrogates.
        const char32_t c = text[i].unicode();
        if (Unprintable(c)) {
            // The context with its own controls as "?", so that a failure prints safely.
            QString around = text.mid(std::max<qsizetype>(0, i - 40), 80);
            for (QChar& unit : around) {
                if (Unprintable(unit.unicode())) {
                    unit = QLatin1Char('?');
                }
            }
            // An escape after five letters gives "U+001b at 5". The offset counts UTF-16 units,
            // not bytes. The context is filled in last, so a "%1" inside it stays as it is.
            return QStringLiteral("U+%1 at %2 in \"%3\"")
                .arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'))
                .arg(i)
                .arg(around);
        }
    }
    return {};
}

}  // namespace testing_support
