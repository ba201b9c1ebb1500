#include "publish/glob.h"

#include <algorithm>
#include <array>
#include <vector>

namespace publish {

namespace {

QString Normalized(const QString& text) {
    QString result = text.toCaseFolded();
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

// Matches a `[...]` set starting at p[0] == '['. Answers the length of the set in the pattern,
// or 0 when it is not closed (then '[' is a plain character). The length depends on the pattern
// alone.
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

// The pattern as an automaton whose states are tried side by side over the path, so a pattern
// of many stars costs path length × pattern length instead of retrying every way to split the
// path between them.
//
// State i waits for what `steps[i]` consumes; the state after the last step accepts. A star
// loops on its own state; `skips` are empty moves forward, to state i + skip (a star matching
// nothing, `**/` matching no folder); 0 is none.
struct Step {
    enum class Kind { Char, AnyChar, NotSeparator, Set, None };
    Kind kind = Kind::None;
    QChar literal;               // Char
    QStringView set;             // Set: the pattern from its '['
    bool loops = false;          // consumes its character and stays (a star)
    std::array<int, 2> skips{};  // empty moves
};

bool Consumes(const Step& step, QChar c) {
    switch (step.kind) {
        case Step::Kind::Char:
            return c == step.literal;
        case Step::Kind::AnyChar:
            return true;
        case Step::Kind::NotSeparator:
            return c != QLatin1Char('/');
        case Step::Kind::Set: {
            bool matched = false;
            MatchSet(step.set, c, matched);
            return matched;
        }
        case Step::Kind::None:
            break;
    }
    return false;
}

std::vector<Step> Compile(QStringView p) {
    using Kind = Step::Kind;
    std::vector<Step> steps;
    while (!p.isEmpty()) {
        if (p.startsWith(QLatin1String("**"))) {
            if (p.size() > 2 && p[2] == QLatin1Char('/')) {
                // "**/": no folder, or anything that ends with a separator.
                steps.push_back({Kind::None, {}, {}, false, {1, 3}});
                steps.push_back({Kind::AnyChar, {}, {}, true, {1, 0}});
                steps.push_back({Kind::Char, QLatin1Char('/'), {}, false, {}});
                p = p.sliced(3);
            } else {
                steps.push_back({Kind::AnyChar, {}, {}, true, {1, 0}});
                p = p.sliced(2);
            }
            continue;
        }
        const QChar c = p.front();
        if (c == QLatin1Char('*')) {
            steps.push_back({Kind::NotSeparator, {}, {}, true, {1, 0}});
            p = p.sliced(1);
        } else if (c == QLatin1Char('?')) {
            steps.push_back({Kind::NotSeparator, {}, {}, false, {}});
            p = p.sliced(1);
        } else if (bool unused = false; c == QLatin1Char('[')) {
            const qsizetype length = MatchSet(p, QChar(), unused);
            if (length == 0) {
                steps.push_back({Kind::Char, c, {}, false, {}});
                p = p.sliced(1);
            } else {
                steps.push_back({Kind::Set, {}, p.first(length), false, {}});
                p = p.sliced(length);
            }
        } else {
            steps.push_back({Kind::Char, c, {}, false, {}});
            p = p.sliced(1);
        }
    }
    return steps;
}

// Adds every state reachable by empty moves. They only lead forward, so one pass in order
// reaches them all.
void Close(const std::vector<Step>& steps, std::vector<char>& states) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!states[i]) {
            continue;
        }
        for (const int skip : steps[i].skips) {
            if (skip > 0) {
                states[i + static_cast<std::size_t>(skip)] = 1;
            }
        }
    }
}

bool Match(QStringView p, QStringView t) {
    const std::vector<Step> steps = Compile(p);
    std::vector<char> states(steps.size() + 1, 0);
    std::vector<char> next(steps.size() + 1, 0);
    states[0] = 1;
    Close(steps, states);
    for (const QChar c : t) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (states[i] && Consumes(steps[i], c)) {
                next[steps[i].loops ? i : i + 1] = 1;
                any = true;
            }
        }
        if (!any) {
            return false;
        }
        Close(steps, next);
        states.swap(next);
    }
    return states.back() != 0;
}

}  // namespace

bool MatchesGlob(const QString& pattern, const QString& path) {
    return Match(Normalized(pattern), Normalized(path));
}

}  // namespace publish
