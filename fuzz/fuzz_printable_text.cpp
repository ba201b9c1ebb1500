// Printable on any bytes and any shape (the first two bytes): what comes out holds no control
// but the line feed, no direction control and no lone surrogate, keeps the shape, is printable
// already (a second pass changes nothing, and hands it back as itself), and is the same whether
// the bytes were decoded first.
#include "fuzz_folder.h"

#include "engine/report/printable_text.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

bool Unprintable(char16_t c) {
    return (c < 0x20 && c != u'\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const engine::PrintableShape shape{2 + data[0], 1 + data[1] % 8};
    const QByteArrayView bytes(reinterpret_cast<const char*>(data) + 2,
                               static_cast<qsizetype>(size - 2));
    const QString shown = engine::Printable(bytes, shape);

    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar unit = shown[i];
        FUZZ_CHECK(
            !Unprintable(unit.unicode()),
            QStringLiteral("U+%1 at %2").arg(unit.unicode(), 4, 16, QLatin1Char('0')).arg(i));
        if (unit.isHighSurrogate()) {
            FUZZ_CHECK(i + 1 < shown.size() && shown[i + 1].isLowSurrogate(), QString::number(i));
            ++i;
        } else {
            FUZZ_CHECK(!unit.isLowSurrogate(), QString::number(i));
        }
    }
    const QStringList lines = shown.split(QLatin1Char('\n'));
    FUZZ_CHECK(lines.size() <= shape.lines, QString::number(lines.size()));
    for (const QString& line : lines) {
        FUZZ_CHECK(line.size() <= shape.lineChars, QString::number(line.size()));
    }
    FUZZ_CHECK(engine::Printable(QStringView(shown), shape) == shown, shown);
    const QString decoded = QString::fromUtf8(bytes);
    FUZZ_CHECK(engine::Printable(QStringView(decoded), shape) == shown, shown);
    // The shortcut for a text that is printable already agrees with the whole pass.
    FUZZ_CHECK(engine::Printable(decoded, shape) == shown, shown);
    FUZZ_CHECK(engine::Printable(shown, shape).constData() == shown.constData(), shown);
    return 0;
}
