#pragma once
// Texts that may hold a server's bytes (a bulk reply's answer, bytes behind the last stream,
// libcurl's words, a list's error or path), made safe to print on a terminal and to show in a
// box or a label: nothing in them can move the cursor, set the terminal's title, clear the
// screen, forge or reorder lines, and their length is bounded.
//
// - A control character (C0 but the line feed, DEL, C1 U+0080-U+009F) becomes ControlMark;
//   a TAB becomes a space, a CR before a line feed goes (a line end written the Windows way).
// - An escape sequence becomes one ControlMark, whole: ESC with its intermediates and final
//   character, CSI (ESC [ or U+009B) up to its final character, and the control strings
//   (OSC, DCS, SOS, PM, APC: ESC ] P X ^ _ or their C1 forms) up to BEL or ST. A control
//   string also ends at any other control character and at the text's end, so it never takes
//   a line that follows it.
// - The bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069), the
//   line and paragraph separators (U+2028, U+2029) and a lone surrogate become ControlMark.
// - Invalid UTF-8 (the bytes overload) becomes U+FFFD.
// - A line longer than the shape's lineChars, and a text of more lines than it keeps, are cut
//   and end with "…".
// A text without any of these (every text of the system itself) comes back unchanged, and so
// does a printable text given again: Printable(Printable(t)) == Printable(t). Any thread.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace engine {

// What stands in for a control character, a whole escape sequence, an invalid byte.
inline constexpr char16_t ControlMark = u'\uFFFD';
// What ends a cut line or a cut text.
inline constexpr char16_t CutMark = u'\u2026';

// How much of a text is kept.
struct PrintableShape {
    // UTF-16 units a line keeps, the CutMark included when it is cut (at least 2).
    qsizetype lineChars = 0;
    // Lines kept (at least 1). With 1 the text is one line: a line feed is a control character.
    qsizetype lines = 1;
};

// A status line, a caption, a path: one line of a few hundred characters.
inline constexpr PrintableShape OneLine{400, 1};
// A box's text: several such lines.
inline constexpr PrintableShape BoxText{400, 20};

// `text` made printable within `shape`.
QString Printable(QStringView text, PrintableShape shape = OneLine);
// The same; a text that is printable and within `shape` already (every text of the system's
// own) comes back as itself, shared, without a copy.
QString Printable(const QString& text, PrintableShape shape = OneLine);
// `utf8` decoded as QString::fromUtf8 decodes it (invalid bytes as U+FFFD) and made printable
// within `shape`. Decoding stops once nothing more of it could be shown.
QString Printable(QByteArrayView utf8, PrintableShape shape = OneLine);

}  // namespace engine
