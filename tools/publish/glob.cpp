#include "publish/glob.h"

namespace publish {

namespace {

QString Normalized(const QString& text) {
    QString result = text.toCaseFolded();
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

// Matches a `[...]` set starting at p[0] == '['. Answers the length of the set in the pattern,
// or 0 when it is not closed (then '[' is a plain character).
qsizetype MatchSet(QStringView p, QChar c, bool& matched) {
    qsizetype i = 1;
    const bool negate = i < p.size() && (p[i] == QLatin1Char('!') || p[i] == QLatin1Char('^'));
    if (negate) {
        ++i;
    }
    bool found = false;
    bool first = true;
    for (; i < p.size(); ++i) {
        if (p[i] == QLatin1Char(']') && !first) {
            matched = (found != negate) && c != QLatin1Char('/');
            return i + 1;
        }
        first = false;
        if (i + 2 < p.size() && p[i + 1] == QLatin1Char('-') && p[i + 2] != QLatin1Char(']')) {
            found = found || (c >= p[i] && c <= p[i + 2]);
            i += 2;
        } else {
            found = found || c == p[i];
        }
    }
    return 0;
}

bool Match(QStringView p, QStringView t) {
    while (!p.isEmpty()) {
        if (p.startsWith(QLatin1String("**"))) {
            QStringView rest = p.sliced(2);
            if (rest.isEmpty()) {
                return true;
            }
            if (rest.front() == QLatin1Char('/')) {
                // "**/": no folder, or any number of whole folders.
                rest = rest.sliced(1);
                if (Match(rest, t)) {
                    return true;
                }
                for (qsizetype i = 0; i < t.size(); ++i) {
                    if (t[i] == QLatin1Char('/') && Match(rest, t.sliced(i + 1))) {
                        return true;
                    }
                }
                return false;
            }
            for (qsizetype i = 0; i <= t.size(); ++i) {
                if (Match(rest, t.sliced(i))) {
                    return true;
                }
            }
            return false;
        }
        const QChar c = p.front();
        if (c == QLatin1Char('*')) {
            const QStringView rest = p.sliced(1);
            for (qsizetype i = 0; i <= t.size(); ++i) {
                if (Match(rest, t.sliced(i))) {
                    return true;
                }
                if (i < t.size() && t[i] == QLatin1Char('/')) {
                    return false;
                }
            }
            return false;
        }
        if (t.isEmpty()) {
            return false;
        }
        if (c == QLatin1Char('?')) {
            if (t.front() == QLatin1Char('/')) {
                return false;
            }
            p = p.sliced(1);
        } else if (bool matched = false; c == QLatin1Char('[')) {
            const qsizetype length = MatchSet(p, t.front(), matched);
            if (length == 0) {
                if (t.front() != c) {
                    return false;
                }
                p = p.sliced(1);
            } else {
                if (!matched) {
                    return false;
                }
                p = p.sliced(length);
            }
        } else {
            if (t.front() != c) {
                return false;
            }
            p = p.sliced(1);
        }
        t = t.sliced(1);
    }
    return t.isEmpty();
}

}  // namespace

bool MatchesGlob(const QString& pattern, const QString& path) {
    return Match(Normalized(pattern), Normalized(path));
}

}  // namespace publish
