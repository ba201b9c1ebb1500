/*
 * Reads the launcher's preferences from a file of "key = value" lines and then lets an environment
 * variable override the rate limit. `ReadPreferences` chooses the file and passes its bytes to
 * `ParsePreferences`, which gives each value to its own parser. A value that does not parse stops
 * nothing: it becomes a line in `problems`, the setting keeps what it had, and reading goes on.
 * `PrintProblems` writes those lines to standard error.
 */
#include "config/preferences.h"

#include "platform/process.h"
#include "platform/shell.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace config {

namespace {

constexpr QStringView LimitRateKey = u"limit-rate";
constexpr QStringView ConnectionsKey = u"connections";

// The line without its comment and outer blanks.
QStringView Meaningful(QStringView line) {
    // A '#' starts a comment anywhere in the line, even inside a value. Trimming also removes the
    // carriage return of a file with Windows line ends.
    const qsizetype comment = line.indexOf(u'#');
    return (comment < 0 ? line : line.left(comment)).trimmed();
}

QString Quoted(QStringView text) {
    return u'"' + text.toString() + u'"';
}

}  // namespace

std::optional<std::int64_t> ParseByteRate(QStringView text) {
    qsizetype digits = 0;
    while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') {
        ++digits;
    }
    // At most one character may follow the digits: "512k" passes, while "k" and "512kb" do not.
    if (digits == 0 || text.size() - digits > 1) {
        return std::nullopt;
    }
    int shift = 0;
    if (digits < text.size()) {
        switch (text[digits].toLower().unicode()) {
            case u'b':
                break;
            case u'k':
                shift = 10;
                break;
            case u'm':
                shift = 20;
                break;
            case u'g':
                shift = 30;
                break;
            default:
                return std::nullopt;
        }
    }
    bool ok = false;
    const qlonglong number = text.left(digits).toLongLong(&ok);
    // The limit is shifted down instead of the number up, so the test itself cannot overflow. For
    // 'g' the largest number accepted is 8589934591. Digits too many for 64 bits already clear
    // `ok`.
    if (!ok || number > (std::numeric_limits<std::int64_t>::max() >> shift)) {
        return std::nullopt;
    }
    // "512k" becomes 512 << 10 = 524288.
    return static_cast<std::int64_t>(number) << shift;
}

std::optional<int> ParseConnections(QStringView text) {
    bool ok = false;
    const int number = text.toInt(&ok);
    // toInt takes a sign and blanks; the file and the option take digits alone.
    const bool digitsOnly = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    // Leading zeros are allowed, so "007" is 7 where the upper limit permits it.
    if (!ok || !digitsOnly || number < 1 || number > MostConnections) {
        return std::nullopt;
    }
    return number;
}

QString PreferencesPath() {
    const QString home = platform::ConfigHomeFolder();
    // Without the test for an empty home the result would be a path at the root of the file
    // system.
    return home.isEmpty() ? QString() : home + QStringLiteral("/brelmar/launcher.conf");
}

PreferencesRead ParsePreferences(const QByteArray& text, const QString& name) {
    PreferencesRead read;
    const QString content = QString::fromUtf8(text);
    int number = 0;
    for (const QStringView rawLine : QStringView(content).split(u'\n')) {
        // Counted before blank and comment lines are skipped, so that the number in a message
        // matches the line in an editor.
        ++number;
        const QStringView line = Meaningful(rawLine);
        if (line.isEmpty()) {
            continue;
        }
        const QString where = QStringLiteral("%1:%2: ").arg(name).arg(number);
        // Only the first '=' separates, so a value may contain more of them.
        const qsizetype equals = line.indexOf(u'=');
        const QStringView key = equals < 0 ? QStringView() : line.left(equals).trimmed();
        const QStringView value = equals < 0 ? QStringView() : line.mid(equals + 1).trimmed();
        // Covers both a line without '=' and one with nothing before it, such as "= 5".
        if (key.isEmpty()) {
            read.problems.append(where + QStringLiteral("not a line \"key = value\": ") +
                                 Quoted(line));
        } else if (key == LimitRateKey) {
            if (const auto rate = ParseByteRate(value)) {
                // When a key is repeated, the last valid value wins; an invalid one later in the
                // file leaves the earlier value standing.
                read.preferences.limitRate = rate;
            } else {
                read.problems.append(where + QStringLiteral("limit-rate takes ") +
                                     QLatin1String(ByteRateSyntax) + QStringLiteral(", not ") +
                                     Quoted(value));
            }
        } else if (key == ConnectionsKey) {
            if (const auto connections = ParseConnections(value)) {
                read.preferences.connections = connections;
            } else {
                read.problems.append(where + QStringLiteral("connections takes ") +
                                     QLatin1String(ConnectionsSyntax) + QStringLiteral(", not ") +
                                     Quoted(value));
            }
        } else {
            read.problems.append(where + QStringLiteral("unknown key ") + Quoted(key));
        }
    }
    return read;
}

PreferencesRead ReadPreferences(const QString& path) {
    const QString file = path.isEmpty() ? PreferencesPath() : path;
    PreferencesRead read;
    QFile input(file);
    // A file that is absent or cannot be opened is no problem to report: `read` stays as it was
    // constructed.
    if (!file.isEmpty() && !QFileInfo(file).isDir() && input.open(QIODevice::ReadOnly)) {
        // This replaces all of `read`, so the environment has to be looked at afterwards, or its
        // rate and its problem line would be lost. Messages carry the bare file name, as in
        // "launcher.conf:3: ".
        read = ParsePreferences(input.readAll(), QFileInfo(file).fileName());
    }
    const QString variable = platform::EnvironmentValue(LimitRateVariable);
    // An empty variable counts as unset. A malformed one is reported, and the rate from the file
    // stays in force.
    if (!variable.isEmpty()) {
        if (const auto rate = ParseByteRate(variable)) {
            read.preferences.limitRate = rate;
        } else {
            read.problems.append(QLatin1String(LimitRateVariable) + QStringLiteral(" takes ") +
                                 QLatin1String(ByteRateSyntax) + QStringLiteral(", not ") +
                                 Quoted(variable));
        }
    }
    return read;
}

void PrintProblems(const PreferencesRead& read) {
    for (const QString& problem : read.problems) {
        std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
    }
}

}  // namespace config
