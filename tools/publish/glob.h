#pragma once
// Path patterns of the operator's --critical and --once options.

#include <QString>

namespace publish {

// True when `pattern` matches the whole relative `path`. Either separator counts in both; letter
// case is ignored (the launcher's paths are case-insensitive). `*` matches within one folder
// level, `**` across levels (`**/` also matches no folder at all), `?` one character other than
// a separator, `[abc]`, `[a-z]` and `[!abc]` one character of a set.
bool MatchesGlob(const QString& pattern, const QString& path);

}  // namespace publish
