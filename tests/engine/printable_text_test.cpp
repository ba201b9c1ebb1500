// Texts of a server made printable: every control a terminal would act on, and every character
// that reorders or breaks what a reader sees, becomes a visible mark (an escape sequence one
// mark, whole); invalid UTF-8 becomes U+FFFD; lines and texts are cut with "…". The system's
// own texts pass unchanged.

#include "engine/report/printable_text.h"

#include "support/qt_printers.h"
#include "support/terminal_text.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using engine::BoxText;
using engine::OneLine;
using engine::Printable;
using engine::PrintableShape;

// "?" in an expected text is the control mark, "~" the cut mark.
QString Expected(const char* pattern) {
    return QString::fromUtf8(pattern)
        .replace(QLatin1Char('?'), QChar(engine::ControlMark))
        .replace(QLatin1Char('~'), QChar(engine::CutMark));
}

struct Row {
    const char* name;
    QByteArray input;  // UTF-8, or not
    PrintableShape shape;
    const char* expected;
};

const Row Rows[] = {
    // The system's own texts.
    {"Caption", "Unable to download...", OneLine, "Unable to download..."},
    {"BoxOfSeveralLines",
     "Error: FILE IN USE!\n\nYour game is running or file is being used by a different "
     "application. Please close the game first and try again!\n",
     BoxText,
     "Error: FILE IN USE!\n\nYour game is running or file is being used by a different "
     "application. Please close the game first and try again!\n"},
    {"OtherScripts", "Não foi possível atualizar — 更新 🎮", OneLine,
     "Não foi possível atualizar — 更新 🎮"},
    {"RightToLeftWithoutControls", "קובץ חסר", OneLine, "קובץ חסר"},
    // Escape sequences, whole.
    {"CsiClearScreen", "Missing \x1b[2J\x1b[Hforged.bz2", BoxText, "Missing ??forged.bz2"},
    {"CsiColours", "\x1b[1;31mred\x1b[0m", OneLine, "?red?"},
    {"CsiPrivateMode", "a\x1b[?1049hb", OneLine, "a?b"},
    {"OscTitleEndedByBel",
     "\x1b]0;pwned\x07"
     "after",
     OneLine, "?after"},
    {"OscTitleEndedByEscBackslash",
     "\x1b]2;pwned\x1b\\"
     "after",
     OneLine, "?after"},
    {"OscHyperlink", "\x1b]8;;http://evil/\x1b\\click\x1b]8;;\x1b\\", OneLine, "?click?"},
    {"OscNeverEndedKeepsTheNextLine", "\x1b]0;title\nCase hint", BoxText, "?\nCase hint"},
    {"DcsEndedByEscThatStartsAnother", "\x1bPq#0\x1b[2Jx", OneLine, "??x"},
    {"CharacterSetDesignation", "a\x1b(Bb", OneLine, "a?b"},
    {"TerminalReset",
     "a\x1b"
     "cb",
     OneLine, "a?b"},
    {"EscBeforeNonAscii", "\x1bé", OneLine, "?é"},
    {"EscTwice", "\x1b\x1b[2J", OneLine, "??"},
    {"EscAtTheEnd", "text\x1b", OneLine, "text?"},
    {"CsiCutAtTheEnd", "text\x1b[12;", OneLine, "text?"},
    {"C1Csi",
     "a\xc2\x9b"
     "2Jb",
     OneLine, "a?b"},
    {"C1OscEndedByC1St",
     "\xc2\x9d"
     "0;t\xc2\x9cz",
     OneLine, "?z"},
    // Single controls.
    {"Bell",
     "a\x07"
     "b",
     OneLine, "a?b"},
    {"Backspaces",
     "abc\b\b\b"
     "xyz",
     OneLine, "abc???xyz"},
    {"CarriageReturnForgesALine", "ok\rforged", OneLine, "ok?forged"},
    {"CarriageReturnAtTheEnd", "ok\r", OneLine, "ok?"},
    {"WindowsLineEndsInABox", "one\r\ntwo\r\n", BoxText, "one\ntwo\n"},
    {"WindowsLineEndOnOneLine", "one\r\ntwo", OneLine, "one?two"},
    {"LineFeedOnOneLine", "Data\\a\nforged", OneLine, "Data\\a?forged"},
    {"Delete",
     "a\x7f"
     "b",
     OneLine, "a?b"},
    {"NextLineC1",
     "a\xc2\x85"
     "b",
     OneLine, "a?b"},
    {"Nul", QByteArray("a\0b", 3), OneLine, "a?b"},
    {"TabIsASpace", "a\tb", OneLine, "a b"},
    // Characters that reorder or break lines.
    {"RightToLeftOverride", "photo\xe2\x80\xaegpj.exe", OneLine, "photo?gpj.exe"},
    {"Embeddings",
     "\xe2\x80\xaa"
     "a\xe2\x80\xab"
     "b\xe2\x80\xac",
     OneLine, "?a?b?"},
    {"Isolates",
     "\xe2\x81\xa6"
     "a\xe2\x81\xa7"
     "b\xe2\x81\xa8"
     "c\xe2\x81\xa9",
     OneLine, "?a?b?c?"},
    {"LineSeparator",
     "a\xe2\x80\xa8"
     "b\xe2\x80\xa9"
     "c",
     BoxText, "a?b?c"},
    // Invalid UTF-8.
    {"StrayByte",
     "a\xff"
     "b",
     OneLine, "a?b"},
    {"StrayContinuationAsC1",
     "a\x9b"
     "2J",
     OneLine, "a?2J"},
    {"CutAtTheEnd", "a\xe2\x82", OneLine, "a??"},  // a mark a byte, as QString::fromUtf8 gives
    // Lengths: a line keeps 400 units, "…" included.
    {"LineOfExactlyTheLimit", QByteArray(400, 'x'), OneLine, nullptr},
    {"LongLineThenTheHint", QByteArray(1000, 'x') + "\nPath is case-sensitive", BoxText, nullptr},
    {"TooManyLines", QByteArray("line\n").repeated(30), BoxText, nullptr},
    {"TrailingLineFeedsAtTheLimit", "a\nb\n\n\n", PrintableShape{10, 2}, "a\nb"},
    {"CutNeverSplitsAPair", "abc🎮🎮", PrintableShape{6, 1}, "abc🎮~"},
    {"SequenceAfterTheCut", "abcdefgh\x1b[2J", PrintableShape{4, 1}, "abc~"},
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class PrintableTable : public ::testing::TestWithParam<Row> {};

TEST_P(PrintableTable, LeavesNothingATerminalActsOn) {
    const Row& row = GetParam();
    const QString shown = Printable(QByteArrayView(row.input), row.shape);
    if (row.expected != nullptr) {
        EXPECT_EQ(shown, Expected(row.expected));
    }
    EXPECT_EQ(testing_support::UnprintableIn(shown.toUtf8()), QString());
    // Within the shape, and printable already: a second pass changes nothing.
    const QStringList lines = shown.split(QLatin1Char('\n'));
    EXPECT_LE(lines.size(), row.shape.lines);
    for (const QString& line : lines) {
        EXPECT_LE(line.size(), row.shape.lineChars);
    }
    EXPECT_EQ(Printable(QStringView(shown), row.shape), shown);
    // Decoded first or as bytes, the same.
    const QString decoded = QString::fromUtf8(row.input);
    EXPECT_EQ(Printable(QStringView(decoded), row.shape), shown);
    EXPECT_EQ(Printable(decoded, row.shape), shown);
    // A printable text is handed back as itself.
    const QString again = Printable(shown, row.shape);
    EXPECT_EQ(again.constData(), shown.constData());
}

INSTANTIATE_TEST_SUITE_P(Texts, PrintableTable, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& instance) {
                             return std::string(instance.param.name);
                         });

TEST(Printable, CutsLinesAndTextsWithTheCutMark) {
    EXPECT_EQ(Printable(QByteArrayView(QByteArray(400, 'x'))), QString(400, QLatin1Char('x')));
    const QString cut = Printable(QByteArrayView(QByteArray(401, 'x')));
    EXPECT_EQ(cut, QString(399, QLatin1Char('x')) + QChar(engine::CutMark));

    // Each line of a box is cut on its own: the line after a long reply stays whole.
    const QString box = Printable(
        QByteArrayView(QByteArray(100000, 'x') + "\nPath is case-sensitive - try to correct it."),
        BoxText);
    EXPECT_EQ(box, QString(399, QLatin1Char('x')) + QChar(engine::CutMark) +
                       QStringLiteral("\nPath is case-sensitive - try to correct it."));

    const QString many = Printable(QByteArrayView(QByteArray("line\n").repeated(30)), BoxText);
    EXPECT_EQ(many, QStringLiteral("line\n").repeated(19) + QStringLiteral("line") +
                        QChar(engine::CutMark));
}

TEST(Printable, LoneSurrogatesAreMarked) {
    const QChar units[] = {QLatin1Char('a'), QChar(char16_t(0xD800)), QLatin1Char('b'),
                           QChar(char16_t(0xDC00))};
    EXPECT_EQ(Printable(QStringView(units, 4)), Expected("a?b?"));
}

// Bytes decoded a piece at a time: characters that straddle a piece's end stay whole.
TEST(Printable, LongUtf8StaysWholeAcrossPieces) {
    for (int shift = 0; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        const QByteArray text = QByteArray(shift, 'a') + QByteArray("é更🎮").repeated(2000);
        const PrintableShape wide{1 << 20, 1};
        EXPECT_EQ(Printable(QByteArrayView(text), wide), QString::fromUtf8(text));
    }
}

}  // namespace
