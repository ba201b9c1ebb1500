// Every program keeps the same command-line conventions, run as a user runs it, with no display:
// --help, --version and usage errors never start a window or touch a file.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <vector>

namespace {

// Starts the built programs as child processes and checks their exit status, both output streams
// and their manual pages. The free Run does the starting; the fixture gives each test a fresh
// temporary folder to run in and demands after the test that it is still empty. The manual page
// test takes its option names from the real --help output through OptionNames, so it depends on
// the layout of that text. Programs and pages must have been built under BRELMAR_BINARY_DIR
// beforehand.
struct Result {
    int exitCode = -1;
    QString out, err;
};

Result Run(const QString& program, const QStringList& arguments, const QString& folder) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The rest of the environment is kept, so PATH and the like still work. QT_QPA_PLATFORM goes
    // too, or a value set for the test run, such as "offscreen", could hide that a program needs a
    // display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(BRELMAR_BINARY_DIR "/bin/") + program, arguments);
    // EXPECT and not ASSERT, because GoogleTest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    // QProcess gives a meaningful exit code only after a normal exit. A crash becomes -1, which no
    // test here expects, so it cannot pass for a 0 or a 2.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// Each name serves as the executable, as the start of the version line and as the name of the
// manual page, so a program added here needs a page as well.
const char* const Programs[] = {"brelmar-update", "brelmar-launcher", "brelmar-publish",
                                "packsmith", "brelmar-gallery"};

class ProgramsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    // Runs while the temporary folder still exists, since that is removed only with the fixture.
    // Hidden entries count too, so a stray dot file also fails the test.
    void TearDown() override {
        EXPECT_EQ(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList())
            << "nothing is written";
    }
    // Hides the free function of the same name inside the fixture, which is why that one is called
    // as ::Run.
    Result Run(const char* program, const QStringList& arguments) {
        return ::Run(QString::fromLatin1(program), arguments, folder.path());
    }
    QTemporaryDir folder;
};

TEST_F(ProgramsTest, HelpGoesToStandardOutputWithinEightyColumns) {
    struct Ask {
        QString program;
        QStringList arguments;
    };
    std::vector<Ask> asks;
    for (const char* program : Programs) {
        asks.push_back({QString::fromLatin1(program), {QStringLiteral("--help")}});
        asks.push_back({QString::fromLatin1(program), {QStringLiteral("-h")}});
    }
    // Also after a command or a flag, and never taken as a file name.
    asks.push_back({QStringLiteral("brelmar-update"), {"--full-check", "--help"}});
    // In these two rows --help stands where the command's own argument would go.
    asks.push_back({QStringLiteral("packsmith"), {"settings", "--help"}});
    asks.push_back({QStringLiteral("brelmar-publish"), {"keygen", "--help"}});
    for (const Ask& ask : asks) {
        SCOPED_TRACE((ask.program + QLatin1Char(' ') + ask.arguments.join(' ')).toStdString());
        const Result r = ::Run(ask.program, ask.arguments, folder.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, QString());
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("usage: %1 ").arg(ask.program)))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("\n  -h, --help ")));
        EXPECT_TRUE(r.out.contains(QStringLiteral("\n  --version ")));
        EXPECT_TRUE(r.out.endsWith(QLatin1Char('\n')));
        for (const QString& line : r.out.split(QLatin1Char('\n'))) {
            // QString counts UTF-16 units, so an accented letter stored as one unit counts as one
            // column, not as its two UTF-8 bytes.
            EXPECT_LE(line.size(), 80) << line.toStdString();
        }
    }
}

TEST_F(ProgramsTest, VersionNamesTheProgramAndItsVersion) {
    for (const char* program : Programs) {
        SCOPED_TRACE(program);
        const Result r = Run(program, {QStringLiteral("--version")});
        EXPECT_EQ(r.exitCode, 0);
        // The number is written out here, so it has to be changed along with the programs'
        // version.
        EXPECT_EQ(r.out, QStringLiteral("%1 2.1.0.3\n").arg(program));
        EXPECT_EQ(r.err, QString());
    }
}

// A usage error: one line with the reason, one with the hint, exit status 2, nothing on stdout.
TEST_F(ProgramsTest, UsageErrorsGiveTheReasonAndTheHint) {
    // The reason is looked for anywhere in the first line, so a row may give just its beginning:
    // "--stall-seconds takes" leaves the accepted range open. The row with "--bogus" and "value"
    // shows that the option is reported, not the word after it.
    const struct {
        const char* program;
        QStringList arguments;
        const char* reason;
    } rows[] = {
        {"brelmar-update", {"--bogus"}, "unknown option --bogus"},
        {"brelmar-update", {"--bogus", "value"}, "unknown option --bogus"},
        {"brelmar-update", {"--dir"}, "--dir needs a value"},
        {"brelmar-update", {"stray"}, "unexpected argument stray"},
        {"brelmar-update",
         {"--base-address", "http://h/", "--game-path", "g", "--lang", "7"},
         "--lang takes 0 (English), 100 (Portuguese) or 200 (Spanish)"},
        {"brelmar-update", {"--stall-seconds", "0"}, "--stall-seconds takes"},
        {"brelmar-launcher", {"--bogus"}, "unknown option --bogus"},
        {"brelmar-launcher", {"--screenshot"}, "--screenshot needs a value"},
        {"brelmar-launcher", {"stray"}, "unexpected argument stray"},
        {"brelmar-publish", {"--bogus"}, "unknown option --bogus"},
        {"brelmar-publish", {"--self"}, "--self needs a value"},
        {"brelmar-publish", {"source"}, "SOURCE_DIR and OUTPUT_DIR are needed"},
        {"brelmar-publish", {"a", "b", "c"}, "unexpected argument c"},
        {"brelmar-publish", {"keygen"}, "keygen takes one KEYFILE"},
        {"brelmar-publish", {"--expires", "0", "a", "b"}, "--expires takes"},
        {"packsmith", {"--bogus"}, "unknown command: --bogus"},
        {"packsmith", {}, "a command is needed"},
        {"packsmith", {"show"}, "show takes a PROGRAM"},
        {"packsmith", {"settings", "x", "--colour"}, "unknown option: --colour"},
        {"brelmar-gallery", {"--bogus"}, "unknown option --bogus"},
        {"brelmar-gallery", {}, "OUTDIR is needed"},
        {"brelmar-gallery", {"a", "b"}, "only one OUTDIR is taken"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(row.program, row.arguments.join(' ')).toStdString());
        const Result r = Run(row.program, row.arguments);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, QString());
        const QStringList lines = r.err.split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 3) << r.err.toStdString();  // two lines and the final break
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("%1: ").arg(row.program)));
        EXPECT_TRUE(lines[0].contains(QString::fromLatin1(row.reason))) << lines[0].toStdString();
        EXPECT_EQ(lines[1],
                  QStringLiteral("Try '%1 --help' for more information.").arg(row.program));
        EXPECT_EQ(lines[2], QString());
    }
}

// The options --help lists, by name: "--dir" of "  --dir DIR  ...", both of "-h, --help".
QStringList OptionNames(const QString& help) {
    QStringList names;
    // Multiline mode lets ^ match at every line. Just two spaces may stand before the dash, so
    // wrapped texts, which are indented further, are passed over. "  -h, --help" yields both
    // names, "  --dir DIR" only "--dir".
    static const QRegularExpression row(QStringLiteral("^  (-[^ ,]+)(?:, (-[^ ,]+))?"),
                                        QRegularExpression::MultilineOption);
    // Skips the synopsis, but reads on to the end of the help: a later line with two spaces and a
    // dash would count as an option too.
    for (auto it = row.globalMatch(help.mid(help.indexOf(QStringLiteral("\noptions:\n"))));
         it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        names << match.captured(1);
        if (match.hasCaptured(2)) {
            names << match.captured(2);
        }
    }
    return names;
}

// Every option of --help is in the program's manual page, and the page renders cleanly.
TEST_F(ProgramsTest, ManualPagesDocumentEveryOption) {
    for (const char* program : Programs) {
        SCOPED_TRACE(program);
        QFile source(QStringLiteral(BRELMAR_SOURCE_DIR "/doc/man/%1.1.scd").arg(program));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(source.readAll());
        const QStringList names = OptionNames(Run(program, {QStringLiteral("--help")}).out);
        // Also guards against an empty list, with which the loop below would check nothing and
        // pass.
        EXPECT_TRUE(names.contains(QStringLiteral("--version"))) << names.join(' ').toStdString();
        for (const QString& name : names) {
            // The stars are the page source's bold marks. With one on each side the whole name
            // must match: "--dir" is not satisfied by "*--directory*", nor by "*--dir DIR*".
            EXPECT_TRUE(page.contains(QLatin1Char('*') + name + QLatin1Char('*')))
                << name.toStdString() << " is not in the manual page";
        }

        const QString built = QStringLiteral(BRELMAR_BINARY_DIR "/man/man1/%1.1").arg(program);
        ASSERT_TRUE(QFile::exists(built));
        QProcess man;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Fixes the line width, so the result does not hang on the terminal the tests run in.
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        man.setProcessEnvironment(environment);
        // With --warnings, formatting problems go to standard error, which must stay empty below;
        // -l reads the given file instead of looking up an installed page.
        man.start(QStringLiteral("man"),
                  {QStringLiteral("--warnings"), QStringLiteral("-l"), built});
        ASSERT_TRUE(man.waitForFinished(30000));
        EXPECT_EQ(man.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(man.readAllStandardError()), QString());
        const QString shown = QString::fromUtf8(man.readAllStandardOutput());
        EXPECT_TRUE(shown.contains(QStringLiteral("\nNAME\n       %1 - ").arg(program)))
            << shown.left(300).toStdString();
    }
}

}  // namespace
