#include "engine/report/printable_text.h"

#include <algorithm>
#include <utility>

namespace engine {

namespace {

constexpr char32_t Bel = 0x07, Esc = 0x1B, C1Csi = 0x9B, StringTerminator = 0x9C;
// Stands for a surrogate without its partner; no code point is this large.
constexpr char32_t LoneSurrogate = 0x110000;

bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool InRange(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

// Characters that change how the text around them is ordered or broken into lines.
bool ReordersOrBreaks(char32_t c) {
    return InRange(c, 0x202A, 0x202E) || InRange(c, 0x2066, 0x2069) || c == 0x2028 || c == 0x2029 ||
           c == LoneSurrogate;
}

// C1 introducers of a control string: DCS, SOS, OSC, PM, APC.
bool StartsControlString(char32_t c) {
    return c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F;
}

// The same after ESC: P, X, ], ^, _.
bool StartsControlStringAfterEsc(char32_t c) {
    return c == U'P' || c == U'X' || c == U']' || c == U'^' || c == U'_';
}

// Takes code points one at a time and builds the printable text within its shape.
class Printer {
public:
    explicit Printer(PrintableShape shape)
        : lineChars_(std::max<qsizetype>(2, shape.lineChars)),
          lines_(std::max<qsizetype>(1, shape.lines)) {}

    // Nothing more can be shown.
    bool full() const { return full_; }

    void Take(char32_t c) {
        if (full_ || InSequence(c)) {
            return;
        }
        if (std::exchange(pendingCr_, false) && c != U'\n') {
            Mark();
        }
        if (c == Esc) {
            state_ = State::Escape;
        } else if (c == C1Csi) {
            state_ = State::Csi;
        } else if (StartsControlString(c)) {
            state_ = State::ControlString;
        } else if (c == U'\r') {
            pendingCr_ = true;  // a line end written the Windows way when a line feed follows
        } else if (c == U'\t') {
            Show(U' ');
        } else if (c == U'\n') {
            LineFeed();
        } else if (IsControl(c) || ReordersOrBreaks(c)) {
            Mark();
        } else {
            Show(c);
        }
    }

    void Take(QStringView text) {
        for (qsizetype i = 0; i < text.size() && !full_; ++i) {
            const QChar unit = text[i];
            if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                Take(QChar::surrogateToUcs4(unit, text[i + 1]));
                ++i;
            } else {
                Take(unit.isSurrogate() ? LoneSurrogate : char32_t(unit.unicode()));
            }
        }
    }

    QString Finish() {
        // A CR or a sequence the text ends in is shown as one.
        if (pendingCr_ || state_ != State::Text) {
            Mark();
        }
        return std::move(out_);
    }

private:
    enum class State { Text, Escape, EscapeIntermediate, Csi, ControlString, ControlStringEscape };

    // Takes `c` as part of an escape sequence when one is open; false when `c` is to be taken
    // as text (it ended the sequence without belonging to it, or none was open).
    bool InSequence(char32_t c) {
        switch (state_) {
            case State::Text:
                return false;
            case State::Escape:
                if (c == U'[') {
                    state_ = State::Csi;
                    return true;
                }
                if (StartsControlStringAfterEsc(c)) {
                    state_ = State::ControlString;
                    return true;
                }
                if (InRange(c, 0x20, 0x2F)) {
                    state_ = State::EscapeIntermediate;
                    return true;
                }
                return EndSequence(InRange(c, 0x30, 0x7E));
            case State::EscapeIntermediate:
                return InRange(c, 0x20, 0x2F) || EndSequence(InRange(c, 0x30, 0x7E));
            case State::Csi:
                // Parameters and intermediates, then the final character.
                return InRange(c, 0x20, 0x3F) || EndSequence(InRange(c, 0x40, 0x7E));
            case State::ControlString:
                if (c == Esc) {
                    state_ = State::ControlStringEscape;
                    return true;
                }
                if (c == Bel || c == StringTerminator) {
                    return EndSequence(true);
                }
                // Any other control ends the string, so it never swallows the lines after it.
                return !IsControl(c) || EndSequence(false);
            case State::ControlStringEscape:
                EndSequence(true);
                if (c == U'\\') {
                    return true;  // ESC \ is the string terminator
                }
                state_ = State::Escape;  // a new sequence begins
                return InSequence(c);
        }
        return false;
    }

    // The open sequence ends and shows as one mark; answers whether `c` was its last character.
    bool EndSequence(bool belongs) {
        state_ = State::Text;
        Mark();
        return belongs;
    }

    void Mark() { Show(ControlMark); }

    qsizetype LineLength() const { return out_.size() - lineStart_; }

    void Show(char32_t c) {
        if (full_) {
            return;
        }
        if (linesUsedUp_) {
            // Something follows the last line kept.
            EndWithCutMark();
            full_ = true;
            return;
        }
        if (lineCut_) {
            return;
        }
        const qsizetype units = c > 0xFFFF ? 2 : 1;
        if (LineLength() + units > lineChars_) {
            EndWithCutMark();
            lineCut_ = true;
            return;
        }
        if (units == 2) {
            out_ += QChar(QChar::highSurrogate(c));
            out_ += QChar(QChar::lowSurrogate(c));
        } else {
            out_ += QChar(char16_t(c));
        }
    }

    void LineFeed() {
        if (lines_ == 1) {
            Mark();
        } else if (linesKept_ == lines_) {
            linesUsedUp_ = true;  // cut where anything but more line feeds follows
        } else if (!full_) {
            out_ += QLatin1Char('\n');
            ++linesKept_;
            lineStart_ = out_.size();
            lineCut_ = false;
        }
    }

    // Ends the current line with the CutMark, within its length, unless it already has it.
    void EndWithCutMark() {
        if (lineCut_) {
            return;
        }
        while (LineLength() + 1 > lineChars_) {
            const bool pair = LineLength() >= 2 && out_.back().isLowSurrogate() &&
                              out_[out_.size() - 2].isHighSurrogate();
            out_.chop(pair ? 2 : 1);
        }
        out_ += QChar(CutMark);
    }

    const qsizetype lineChars_;
    const qsizetype lines_;
    QString out_;
    qsizetype lineStart_ = 0;  // where the current line begins in out_
    qsizetype linesKept_ = 1;
    bool lineCut_ = false;      // the current line ends with the CutMark; the rest of it goes
    bool linesUsedUp_ = false;  // a line feed came after the last line kept
    bool pendingCr_ = false;
    bool full_ = false;
    State state_ = State::Text;
};

// Nothing in `text` for the Printer to change: each unit stays as it is and no line is cut.
bool AlreadyPrintable(QStringView text, PrintableShape shape) {
    const qsizetype lineChars = std::max<qsizetype>(2, shape.lineChars);
    const qsizetype lines = std::max<qsizetype>(1, shape.lines);
    qsizetype lineLength = 0, lineCount = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit == u'\n' && lines > 1) {
            if (++lineCount > lines) {
                return false;
            }
            lineLength = 0;
            continue;
        }
        if (IsControl(unit) || ReordersOrBreaks(unit) || ++lineLength > lineChars) {
            return false;
        }
        if (QChar::isSurrogate(unit)) {
            if (!QChar::isHighSurrogate(unit) || i + 1 >= text.size() ||
                !text[i + 1].isLowSurrogate() || ++lineLength > lineChars) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

bool IsContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

QString Printable(QStringView text, PrintableShape shape) {
    Printer printer(shape);
    printer.Take(text);
    return printer.Finish();
}

QString Printable(const QString& text, PrintableShape shape) {
    return AlreadyPrintable(text, shape) ? text : Printable(QStringView(text), shape);
}

QString Printable(QByteArrayView utf8, PrintableShape shape) {
    // Decoded a piece at a time, each cut before a character's first byte, so that a long
    // reply is read only as far as it can be shown.
    constexpr qsizetype Piece = 4096;
    Printer printer(shape);
    for (qsizetype at = 0; at < utf8.size() && !printer.full();) {
        qsizetype end = std::min(utf8.size(), at + Piece);
        for (int back = 0;
             back < 3 && end < utf8.size() && end > at + 1 && IsContinuationByte(utf8[end]);
             ++back) {
            --end;
        }
        printer.Take(QString::fromUtf8(utf8.sliced(at, end - at)));
        at = end;
    }
    return printer.Finish();
}

}  // namespace engine
