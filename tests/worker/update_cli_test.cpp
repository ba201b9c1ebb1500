// brelmar-update as a user runs it: exit status, what it prints, and a folder left unchanged
// by a failed run.

#include "engine/list/data_file.h"
#include "support/folder_snapshot.h"
#include "support/php_server.h"
#include "support/qt_printers.h"
#include "support/worker_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

using testing_support::ListEntry;
using testing_support::ListXml;
using testing_support::PhpServer;

// exitCode is -1 when the program did not exit normally. No test here expects that value, so a
// crash fails the exit status checks instead of passing as some real status.
struct Result {
    int exitCode = -1;
    QString out, err;
};

// The arguments go to the process as a list, without a shell, so a backslash or an empty value
// reaches the program as written.
Result RunUpdate(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"), arguments);
    // The limit is 60 seconds. The expectation does not leave the function, so the caller still
    // gets a Result after a timeout; a process still running is then killed by QProcess's
    // destructor.
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// The launcher's folder and the served folder lie side by side under one temporary root. Files
// written for the server therefore do not show up in a snapshot of the launcher's folder.
class UpdateCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        launcher = root.filePath(QStringLiteral("launcher"));
        server = root.filePath(QStringLiteral("server"));
        // The game path used below lies in bin, and the data file is written beside the game.
        // Writing it does not create folders, so bin must exist before a run.
        ASSERT_TRUE(QDir().mkpath(launcher + QStringLiteral("/bin")) && QDir().mkpath(server));
    }
    // The list is closed, and with that flushed to disk, before the server starts.
    void Serve(const QByteArray& list) {
        QFile file(server + QStringLiteral("/files.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list);
        file.close();
        php = std::make_unique<PhpServer>(server);
    }
    // The path is relative to the launcher's folder. QFile creates no folders, so the one named in
    // the path must already exist.
    void WriteLocal(const QString& path, const QByteArray& content) {
        QFile file(launcher + QLatin1Char('/') + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Result Update(const QString& base, QStringList extra = {}) {
        return RunUpdate(QStringList{QStringLiteral("--base-address"), base,
                                     QStringLiteral("--game-path"), QStringLiteral("bin\\game"),
                                     QStringLiteral("--dir"), launcher,
                                     // an unreachable server is tried again: briefly here
                                     QStringLiteral("--retry-delays"), QStringLiteral("20,20,20")} +
                         extra);
    }
    QTemporaryDir root;
    QString launcher, server;
    // Declared after root and so destroyed before it: the server object is gone by the time the
    // temporary folder it serves is removed.
    std::unique_ptr<PhpServer> php;
};

// The third value is the file's stamp. The newest, 0x40, is what the data file must hold after a
// successful run.
const std::vector<ListEntry> Client{{"a.txt", "alpha", 0x20}, {"b.txt", "beta", 0x40}};

TEST_F(UpdateCliTest, CurrentFolderIsUpToDateInBothModes) {
    Serve(ListXml(Client));
    WriteLocal(QStringLiteral("a.txt"), "alpha");
    WriteLocal(QStringLiteral("b.txt"), "beta");
    // The order matters. The full check comes first and leaves the stamp 0x40 in the data file, so
    // the run without the flag starts from a stored stamp that equals the list's newest.
    for (const QStringList& mode : {QStringList{QStringLiteral("--full-check")}, QStringList{}}) {
        SCOPED_TRACE(mode.join(' ').toStdString());
        const Result r = Update(php->baseAddress(), mode);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // Not a terminal: plain lines.
        EXPECT_EQ(r.out, QStringLiteral("Downloading updates list\nChecking files, please wait...\n"
                                        "Files are up to date, You may start the game\n"));
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        // ReadDataFile takes the game path relative to the current folder, so the test moves into
        // the launcher's folder before reading what the run recorded.
        QDir::setCurrent(launcher);
        EXPECT_EQ(engine::ReadDataFile(QStringLiteral("bin/game")), 0x40);
    }
}

TEST_F(UpdateCliTest, UnservedFilesFailTheRun) {
    // The server has the list but neither the files nor download.php.
    Serve(ListXml(Client));
    // a.txt is current and b.txt is missing, so the run gets past the list and the check and then
    // fails on the one file it has to fetch.
    WriteLocal(QStringLiteral("a.txt"), "alpha");
    const Result r = Update(php->baseAddress(), {QStringLiteral("--lang"), QStringLiteral("100")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.out.startsWith(QString::fromUtf8("Baixando lista de atualizações\n")))
        << r.out.toStdString();
    // The language option changes the progress text on standard output; the start of the error
    // line stays English.
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("Unable to download...: "))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(launcher + QStringLiteral("/b.txt")));
    // No stamp may be recorded for a failed run. A later quick check would take the files up to
    // that stamp as already applied and could pass over ones that never arrived.
    EXPECT_FALSE(QFile::exists(launcher + QStringLiteral("/bin/data.dat")));
}

TEST_F(UpdateCliTest, FailuresChangeNothing) {
    struct Row {
        const char* name;
        QByteArray list;  // empty: nothing served at files.xml
        bool serve;
        const char* errStart;
    };
    const Row rows[] = {
        {"unreachable",
         {},
         false,
         "Unable to download...: The update list could not be downloaded"},
        {"404", {}, true, "Unable to download...: The update list could not be downloaded"},
        {"malformed", "<files><file", true, "Error in XML file!: "},
    };
    // Content that differs from a list's would be replaced by a successful update, so it shows
    // whether a failed run touched the user's file.
    WriteLocal(QStringLiteral("a.txt"), "changed by the user");
    // Taken once, ahead of the loop: a change made by one row would also show in the rows after
    // it.
    const auto before = testing_support::Snapshot(launcher);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture. The earlier server and its files.xml are removed first, so
        // that a row does not see what the row before it served.
        php.reset();
        QFile::remove(server + QStringLiteral("/files.xml"));
        // The address for the unreachable row: a port on this machine picked because it is free.
        // Rows that serve something replace it below.
        QString base =
            QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::FreeLoopbackPort());
        if (row.serve) {
            if (!row.list.isEmpty()) {
                Serve(row.list);
            } else {
                // The server runs on a folder without files.xml, so the request is answered, but
                // with 404.
                php = std::make_unique<PhpServer>(server);
            }
            base = php->baseAddress();
        }
        const Result r = Update(base);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(QString::fromLatin1(row.errStart))) << r.err.toStdString();
        // Describe gives the differences as text, so an empty string means an unchanged folder,
        // and a failure prints what changed.
        EXPECT_EQ(testing_support::Describe(before, testing_support::Snapshot(launcher)),
                  QString());
    }
}

// Status 1 stands for a configuration the program cannot work with. Status 2 is shared by failed
// updates and usage errors, as the other tests here show.
TEST(UpdateCli, ConfigurationErrorsExitWithOne) {
    struct Row {
        const char* name;
        QStringList arguments;
        const char* errPart;
    };
    const Row rows[] = {
        {"no slash",
         {"--base-address", "http://127.0.0.1:1/x", "--game-path", "g"},
         "Error: Address is not ending with \"/\"! (Did you use Packsmith?)"},
        {"empty address", {"--base-address", "", "--game-path", "g"}, "Address is not ending"},
        {"missing folder",
         {"--base-address", "http://h/", "--game-path", "g", "--dir", "/nonexistent/brelmar"},
         "cannot use the folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = RunUpdate(row.arguments);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(QString::fromLatin1(row.errPart))) << r.err.toStdString();
    }
}

}  // namespace

namespace {

// --limit-rate's values: good ones get past the options (the run then fails only for want of a
// server: exit 2 without a usage text), bad ones are usage errors that say what it takes.
TEST(UpdateCli, LimitRateSyntax) {
    struct Row {
        const char* value;
        bool usable;
    };
    // The suffix may be written in lower case. A missing number, a sign, a fraction, a second
    // suffix letter and a suffix beyond G are refused.
    const Row rows[] = {{"500K", true}, {"2M", true},    {"1G", true},  {"0", true},
                        {"2m", true},   {"", false},     {"-1", false}, {"1.5M", false},
                        {"2MB", false}, {"fast", false}, {"3T", false}};
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString unreachable =
        QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::FreeLoopbackPort());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        const Result r =
            RunUpdate({QStringLiteral("--base-address"), unreachable, QStringLiteral("--game-path"),
                       QStringLiteral("bin\\game"), QStringLiteral("--dir"), root.path(),
                       QStringLiteral("--retry-delays"), QStringLiteral("none"),
                       QStringLiteral("--limit-rate"), QString::fromLatin1(row.value)});
        EXPECT_EQ(r.exitCode, 2);
        // Both kinds of row exit with 2, so the status cannot tell them apart; the hint to --help
        // can, as it is printed for usage errors alone.
        const bool usageError = r.err.contains(QStringLiteral("Try 'brelmar-update --help'"));
        EXPECT_EQ(usageError, !row.usable) << r.err.toStdString();
        if (!row.usable) {
            // The refused value is quoted back, so for the empty value the message ends with a
            // pair of quotes and nothing between them.
            EXPECT_TRUE(r.err.startsWith(
                QStringLiteral("brelmar-update: --limit-rate takes a number of bytes a second "
                               "with an optional suffix K, M or G (powers of 1024), such as 500K "
                               "or 2M; 0: no limit, not \"") +
                QString::fromLatin1(row.value) + QStringLiteral("\"\n")))
                << r.err.toStdString();
        }
    }
}

}  // namespace
