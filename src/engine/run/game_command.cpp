/*
 * Takes command lines apart without a shell. SplitGamePath finds where the program ends and passes
 * the rest to SplitWindowsArguments; SplitExecLine follows other quoting rules and can refuse a
 * line; IsGameProgram tells whether a list entry is the program a game path starts with.
 */
#include "engine/run/game_command.h"

#include "engine/list/entry_path.h"

namespace engine {

namespace {

bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

}  // namespace

GameCommand SplitGamePath(const QString& gamePath,
                          const std::function<bool(const QString& program)>& exists) {
    const QString text = gamePath.trimmed();
    if (text.startsWith(QLatin1Char('"'))) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), 1);
        if (close < 0) {
            return {text.mid(1), {}};
        }
        return {text.mid(1, close - 1), SplitWindowsArguments(QStringView(text).mid(close + 1))};
    }
    // Tries the longest candidate first, cutting only at blanks, so unquoted paths may hold
    // spaces: "My Games\run.exe -w" is tried whole, then as "My Games\run.exe", then as "My".
    for (qsizetype end = text.size(); end > 0; --end) {
        if (end < text.size() && !IsBlank(text[end])) {
            continue;
        }
        // In a row of blanks only the cut right after the word counts, so no candidate ends in a
        // blank.
        if (IsBlank(text[end - 1])) {
            continue;
        }
        const QString program = text.left(end);
        if (exists(program)) {
            return {program, SplitWindowsArguments(QStringView(text).mid(end))};
        }
    }
    // No candidate exists: the whole text becomes the program, without arguments.
    return {text, {}};
}

QStringList SplitWindowsArguments(QStringView text) {
    QStringList arguments;
    QString current;
    bool inWord = false;
    bool quoted = false;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (!quoted && IsBlank(c)) {
            if (inWord) {
                arguments << current;
                current.clear();
                inWord = false;
            }
            ++i;
            continue;
        }
        // Set by an opening quote too, so "" yields an empty argument instead of none.
        inWord = true;
        if (c == QLatin1Char('\\')) {
            qsizetype count = 0;
            while (i < text.size() && text[i] == QLatin1Char('\\')) {
                ++count;
                ++i;
            }
            // Backslashes are special only before a quote: three and a quote give one backslash
            // and a literal quote, while two give one backslash and leave the quote to open or
            // close on the next pass.
            if (i < text.size() && text[i] == QLatin1Char('"')) {
                current += QString(count / 2, QLatin1Char('\\'));
                if (count % 2 == 1) {
                    current += QLatin1Char('"');
                    ++i;
                }
            } else {
                current += QString(count, QLatin1Char('\\'));
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            // A doubled quote inside quotes stands for one quote and the quoting goes on.
            if (quoted && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                current += QLatin1Char('"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inWord) {
        arguments << current;
    }
    return arguments;
}

std::optional<QStringList> SplitExecLine(QStringView text) {
    QStringList words;
    QString current;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quoted && IsBlank(c)) {
            if (inWord) {
                words << current;
                current.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (quoted && c == QLatin1Char('\\') && i + 1 < text.size() &&
                   QStringView(u"\"`$\\").contains(text[i + 1])) {
            // Only inside quotes, and only before these four characters, is the backslash dropped;
            // elsewhere it stays in the word.
            current += text[++i];
        } else if (c == QLatin1Char('%') && i + 1 < text.size() &&
                   text[i + 1] == QLatin1Char('%')) {
            current += c;
            ++i;
        } else {
            current += c;
        }
    }
    // An unclosed quote refuses the whole line, whereas SplitWindowsArguments lets it run to the
    // end.
    if (quoted) {
        return std::nullopt;
    }
    if (inWord) {
        words << current;
    }
    if (words.isEmpty()) {
        return std::nullopt;
    }
    return words;
}

bool IsGameProgram(const QString& entryPath, const QString& gamePath) {
    if (entryPath.isEmpty()) {
        return false;
    }
    const QString entry = WithSlashes(entryPath);
    const QString game = WithSlashes(gamePath.trimmed());
    if (game.startsWith(QLatin1Char('"'))) {
        // The closing quote must follow at once, so "run.exe" does not match a quoted "run.exe2".
        return game.mid(1).startsWith(entry + QLatin1Char('"'));
    }
    // The index is in range: `game` starts with `entry` but differs from it, so it is longer.
    return game == entry || (game.startsWith(entry) && IsBlank(game[entry.size()]));
}

}  // namespace engine
