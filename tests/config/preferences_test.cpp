// The player's preferences file and the syntax of its values, which the command line shares:
// rates as curl's --limit-rate writes them, good, unknown and malformed lines, a missing file,
// the file found under XDG_CONFIG_HOME or ~/.config, BRELMAR_LIMIT_RATE over the file.

#include "config/preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace config {
namespace {

// K, M and G are powers of 1024 in either case, as 500K and 500k show, and B means plain bytes.
// The largest row is 8589934591G: 2^33 - 1 shifted by 30 bits is 2^63 - 2^30, which still fits.
// One more gives 2^63, just past the signed range, and must be refused instead of wrapping round.
TEST(ByteRate, ReadsCurlsSyntax) {
    struct Row {
        const char* text;
        // Empty where the text must be refused. 0 is a valid rate and must stay distinct from
        // that.
        std::optional<std::int64_t> rate;
    };
    const Row rows[] = {
        {"0", 0},
        {"1024", 1024},
        {"500K", 500 << 10},
        {"500k", 500 << 10},
        {"2M", 2 << 20},
        {"1G", std::int64_t{1} << 30},
        {"7B", 7},
        {"8589934591G", std::int64_t{8589934591} << 30},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-1", std::nullopt},
        {"+5", std::nullopt},
        {"1.5M", std::nullopt},
        {"2MB", std::nullopt},
        {"2 M", std::nullopt},
        {" 2M", std::nullopt},
        {"2T", std::nullopt},
        {"fast", std::nullopt},
        {"8589934592G", std::nullopt},           // past 63 bits
        {"99999999999999999999", std::nullopt},  // past 64 bits
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseByteRate(QString::fromLatin1(row.text)), row.rate);
    }
}

// Parsing goes on after a bad line: each one adds a problem with its line number, counted from 1,
// and the good lines still take effect. The row with blanks and comments also covers a comment
// after a value, missing blanks around the equals sign and a CRLF line end.
TEST(Preferences, GoodUnknownAndMalformedLines) {
    struct Row {
        const char* name;
        QByteArray text;
        // An unset member means that no line gave a valid value. A rate of 0 is accepted, while 0
        // connections is refused.
        Preferences expected;
        QStringList problems;
    };
    // In the row of bad values both connection lines, 17 and 0, are refused, so that member stays
    // unset, while the last line still sets the rate to 500 * 1024. In the last row a byte that is
    // not valid UTF-8 appears as U+FFFD in the message.
    const Row rows[] = {
        {"empty", "", {}, {}},
        {"both keys, blanks and comments",
         "# mine\n\n  limit-rate = 2M  # at night\nconnections=8\r\n",
         {2 << 20, 8},
         {}},
        {"a later line wins", "connections = 2\nconnections = 3\n", {std::nullopt, 3}, {}},
        {"unknown key",
         "limit-rate = 0\nfoo = bar\n",
         {0, std::nullopt},
         {QStringLiteral("launcher.conf:2: unknown key \"foo\"")}},
        {"no equals sign",
         "connections 4\n",
         {},
         {QStringLiteral("launcher.conf:1: not a line \"key = value\": \"connections 4\"")}},
        {"no key",
         "= 4\n",
         {},
         {QStringLiteral("launcher.conf:1: not a line \"key = value\": \"= 4\"")}},
        {"bad values, the lines around them hold",
         "connections = 17\nlimit-rate = fast\nconnections = 0\nlimit-rate = 500K\n",
         {500 << 10, std::nullopt},
         {QStringLiteral("launcher.conf:1: connections takes ") + QLatin1String(ConnectionsSyntax) +
              QStringLiteral(", not \"17\""),
          QStringLiteral("launcher.conf:2: limit-rate takes ") + QLatin1String(ByteRateSyntax) +
              QStringLiteral(", not \"fast\""),
          QStringLiteral("launcher.conf:3: connections takes ") + QLatin1String(ConnectionsSyntax) +
              QStringLiteral(", not \"0\"")}},
        {"keys are case-sensitive",
         "Connections = 4\n",
         {},
         {QStringLiteral("launcher.conf:1: unknown key \"Connections\"")}},
        {"binary junk",
         QByteArray("\x01\x02\xff=\n", 5),
         {},
         {QStringLiteral("launcher.conf:1: unknown key \"\x01\x02\xfffd\"")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The name is there for the messages; the text is passed in directly and no file is
        // opened.
        const PreferencesRead read = ParsePreferences(row.text, QStringLiteral("launcher.conf"));
        EXPECT_EQ(read.preferences.limitRate, row.expected.limitRate);
        EXPECT_EQ(read.preferences.connections, row.expected.connections);
        EXPECT_EQ(read.problems, row.problems) << read.problems.join('\n').toStdString();
    }
}

// Environment variables of this process, restored afterwards.
class PreferencesFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If this fails, nothing has been saved or changed yet, and TearDown, which still runs,
        // finds an empty list.
        ASSERT_TRUE(root.isValid());
        for (const char* name : {"XDG_CONFIG_HOME", "HOME", "BRELMAR_LIMIT_RATE"}) {
            // The names are string literals, so the stored pointers stay valid until TearDown.
            saved.emplace_back(name, qgetenv(name));
        }
        // A value from the developer's own environment would override the files these tests write.
        // The other two variables are set by the test that depends on them.
        qunsetenv("BRELMAR_LIMIT_RATE");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            // qgetenv gives a null array for an unset variable and an empty one for a variable set
            // to nothing, so the two states are restored as they were.
            if (value.isNull()) {
                qunsetenv(name);
            } else {
                qputenv(name, value);
            }
        }
    }
    // Creates missing parent folders first. A failed ASSERT leaves this helper but not the calling
    // test; the file is flushed and closed when it goes out of scope.
    void Write(const QString& path, const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QTemporaryDir root;
    std::vector<std::pair<const char*, QByteArray>> saved;
};

TEST_F(PreferencesFileTest, FoundUnderXdgConfigHomeElseHome) {
    const QString home = root.filePath(QStringLiteral("home"));
    const QString xdg = root.filePath(QStringLiteral("xdg"));
    // The two files differ in their number, so the value read tells which of them was chosen: 2
    // for HOME, 7 for XDG_CONFIG_HOME.
    Write(home + QStringLiteral("/.config/brelmar/launcher.conf"), "connections = 2\n");
    Write(xdg + QStringLiteral("/brelmar/launcher.conf"), "connections = 7\n");
    qputenv("HOME", home.toLocal8Bit());
    struct Row {
        const char* xdg;  // null: unset
        std::optional<int> connections;
    };
    // Must outlive the rows, since the first one points into its bytes.
    const QByteArray xdgBytes = xdg.toLocal8Bit();
    // In the last row the folder is absolute, so it is chosen although nothing is there, and the
    // search does not fall back to the file under HOME.
    const Row rows[] = {
        {xdgBytes.constData(), 7},
        {nullptr, 2},
        {"", 2},                           // empty counts as unset
        {"relative/path", 2},              // not absolute: ignored, as the XDG rules say
        {"/nonexistent/x", std::nullopt},  // chosen, holds no file: none
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.xdg == nullptr ? "unset" : row.xdg);
        if (row.xdg == nullptr) {
            qunsetenv("XDG_CONFIG_HOME");
        } else {
            qputenv("XDG_CONFIG_HOME", row.xdg);
        }
        const PreferencesRead read = ReadPreferences();
        EXPECT_EQ(read.preferences.connections, row.connections);
        EXPECT_EQ(read.problems, QStringList());
    }
}

TEST_F(PreferencesFileTest, MissingOrUnreadableFileIsNoProblem) {
    const QString folder = root.filePath(QStringLiteral("brelmar"));
    // A folder with the file's name exists but can't be read as a file, and is treated like a
    // missing one.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/launcher.conf")));  // a folder
    for (const QString& path :
         {root.filePath(QStringLiteral("none.conf")), folder + QStringLiteral("/launcher.conf")}) {
        SCOPED_TRACE(path.toStdString());
        const PreferencesRead read = ReadPreferences(path);
        EXPECT_FALSE(read.preferences.limitRate.has_value());
        EXPECT_FALSE(read.preferences.connections.has_value());
        EXPECT_EQ(read.problems, QStringList());
    }
}

// A valid variable wins, even "0", so the override must depend on the variable holding a value and
// not on the rate being non-zero. An empty one counts as unset. A malformed one is reported,
// without file name and line, and the file's 64K, 65536 bytes, stays in force.
TEST_F(PreferencesFileTest, VariableOverTheFile) {
    const QString path = root.filePath(QStringLiteral("launcher.conf"));
    Write(path, "limit-rate = 64K\n");
    struct Row {
        const char* variable;  // null: unset
        std::int64_t rate;
        QStringList problems;
    };
    const Row rows[] = {
        {nullptr, 64 << 10, {}},
        {"", 64 << 10, {}},
        {"2M", 2 << 20, {}},
        {"0", 0, {}},
        {"lots",
         64 << 10,
         {QStringLiteral("BRELMAR_LIMIT_RATE takes ") + QLatin1String(ByteRateSyntax) +
          QStringLiteral(", not \"lots\"")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variable == nullptr ? "unset" : row.variable);
        if (row.variable == nullptr) {
            qunsetenv("BRELMAR_LIMIT_RATE");
        } else {
            qputenv("BRELMAR_LIMIT_RATE", row.variable);
        }
        const PreferencesRead read = ReadPreferences(path);
        // The optional equals a plain number only when it holds one, so an unset rate fails here.
        EXPECT_EQ(read.preferences.limitRate, row.rate);
        EXPECT_EQ(read.problems, row.problems);
    }
}

}  // namespace
}  // namespace config
