#pragma once
// The player's own preferences for update runs, beside the settings block that the deployment
// gives (settings.h): the file launcher.conf in the user's configuration folder
// ($XDG_CONFIG_HOME/brelmar, else ~/.config/brelmar), read by the launcher and brelmar-update
// alike, and the environment variable BRELMAR_LIMIT_RATE over its limit-rate. A front end's
// command-line options override both.
//
// The file holds lines "key = value"; "#" begins a comment, blank lines are skipped. Keys:
//   limit-rate   bytes a second over all transfers of a run together (ParseByteRate); 0: none
//   connections  transfers in flight at once, 1 to MostConnections
// A line that is not "key = value", an unknown key or a value the key does not take is a
// problem: named in `problems` (one text a line, "launcher.conf:3: unknown key \"foo\"") and
// otherwise ignored; the lines around it still hold. A later line of a key overrides an earlier
// one. A file that is missing or cannot be read holds no preferences and is no problem. Any
// thread.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace config {

// More connections than this gain nothing on one server and only cost it.
inline constexpr int MostConnections = 16;
inline constexpr char LimitRateVariable[] = "BRELMAR_LIMIT_RATE";

// "500K", "2M", "1G", "1024", "0": bytes a second as curl's --limit-rate reads them: a whole
// number, then at most one of the suffixes K, M, G (powers of 1024) or B, in either case.
// Nothing for anything else: no digits, a sign, a fraction, blanks, another suffix, more than
// fits in 63 bits.
std::optional<std::int64_t> ParseByteRate(QStringView text);
// A whole number from 1 to MostConnections.
std::optional<int> ParseConnections(QStringView text);
// What the values take, for a usage error or a problem line.
inline constexpr char ByteRateSyntax[] =
    "a number of bytes a second with an optional suffix K, M or G (powers of 1024), such as "
    "500K or 2M; 0: no limit";
inline constexpr char ConnectionsSyntax[] = "a whole number from 1 to 16";

struct Preferences {
    std::optional<std::int64_t> limitRate;  // bytes a second; 0: no limit
    std::optional<int> connections;
};

struct PreferencesRead {
    Preferences preferences;
    QStringList problems;  // one line each, without the line's end
};

// $XDG_CONFIG_HOME/brelmar/launcher.conf (else under ~/.config); empty without a home.
QString PreferencesPath();

// The preferences of `text`, a file's content; `name` begins each problem line.
PreferencesRead ParsePreferences(const QByteArray& text, const QString& name);

// The file at `path` (PreferencesPath when empty), then BRELMAR_LIMIT_RATE (when set and not
// empty) over its limit-rate; a bad value of the variable is a problem too, and leaves the
// file's value.
PreferencesRead ReadPreferences(const QString& path = {});

// Writes each problem on standard error, a line each.
void PrintProblems(const PreferencesRead& read);

}  // namespace config
