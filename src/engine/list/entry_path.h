#pragma once
// The paths of list entries and of the game: relative, with "\" or "/" between segments, as the
// list may write either. Any thread.

#include <QChar>
#include <QStringView>

#include <algorithm>

namespace engine {

inline bool IsPathSeparator(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// Where the last separator of either kind stands in `path`; -1 when it has none. The folder
// part is what lies before it.
inline qsizetype LastSeparator(QStringView path) {
    return std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char('/')));
}

// Calls `each(segment)` for every segment of `path` between separators of either kind, in order,
// empty ones included ("a\\b" has "a", "" and "b"; "" has one empty segment). Stops at the first
// that `each` answers false for; answers whether none did.
template <typename Each>
bool EachSegment(QStringView path, Each each) {
    qsizetype start = 0;
    while (start <= path.size()) {
        qsizetype end = start;
        while (end < path.size() && !IsPathSeparator(path[end])) {
            ++end;
        }
        if (!each(path.sliced(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace engine
