#pragma once
// The paths of list entries and of the game: relative, with "\" or "/" between segments, as the
// list may write either. Any thread.

#include <QChar>
#include <QString>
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

// `path` with every "\\" turned into "/", the separator of this system and of addresses.
inline QString WithSlashes(QString path) {
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Where the list's `path` lies on this system in the client folder `folder`: the folder
// followed by the path (separators of either kind work for every file operation); `path`
// itself for an empty folder (the current folder) or an absolute path, and the folder for an
// empty path.
inline QString InFolder(const QString& folder, const QString& path) {
    if (folder.isEmpty() || path.startsWith(QLatin1Char('/'))) {
        return path;
    }
    if (path.isEmpty()) {
        return folder;
    }
    return folder + QLatin1Char('/') + path;
}

// The list's spelling of `local` (made by InFolder with `folder`) for the user's boxes;
// `local` itself when it lies elsewhere (where a link of the user's leads), and an empty text
// for the client folder itself.
inline QString ShownPath(const QString& folder, const QString& local) {
    if (folder.isEmpty()) {
        return local;
    }
    if (local == folder) {
        return {};
    }
    const qsizetype length = folder.size() + 1;
    if (local.size() > length && local.startsWith(folder) &&
        local[folder.size()] == QLatin1Char('/')) {
        return local.mid(length);
    }
    return local;
}

}  // namespace engine
