/*
 * Runs the packing tool against a private copy of the probe program and checks what ends up in
 * that file. Most tests call the tool in-process through RunTool; the round trip starts the tool
 * and the patched program as real processes, so that the written resources are read back by the
 * program itself. The fixture makes a fresh launcher for each test, and tests compare its bytes or
 * resources before and after a command. Rejected commands must leave their target byte for byte as
 * it was.
 */
#include "packsmith.h"
#include "config/image_pack.h"
#include "config/resource_container.h"
#include "config/settings.h"
#include "config_test_support.h"
#include "platform/files.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using config_test::ReadAll;
using config_test::RunProgram;

// The three paths come from build definitions. The tests copy from them and never write to them.
const QString Probe = QStringLiteral(CONFIG_PROBE);
const QString PackSmith = QStringLiteral(PACKSMITH);
const QString DemoPack = QStringLiteral(DEMO_DIR "/pack");

struct Outcome {
    // 0 for success, 2 for a wrong command line, 1 for a value or file that is refused.
    int code;
    QString out;
    QString err;
};

// Runs the tool inside the test process. The arguments start with the command, without a program
// name, so an empty list means that no command was given.
Outcome RunTool(const QStringList& arguments) {
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int code = packsmith::Run(arguments, outStream, errStream);
    return {code, out, err};
}

class PackSmithTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fatal on failure: without the copy, the tests have no program to patch.
        ASSERT_TRUE(QFile::copy(Probe, launcher()));
        // The owner's execute bit is needed to start the copy. The round trip later checks that
        // exactly this mode survives rewriting.
        ASSERT_EQ(platform::SetFileMode(launcher(), 0750), 0);
    }
    QString launcher() const { return dir_.filePath(QStringLiteral("launcher")); }
    // A copy of the demo pictures, without `skip`, that a test may change.
    QString PackFolder(const QString& name = QStringLiteral("pictures"), const QString& skip = {}) {
        // Different names give separate folders, so one test can hold a good set and several
        // damaged ones side by side.
        const QString folder = dir_.filePath(name);
        QDir().mkpath(folder);
        for (const QString& file : QDir(DemoPack).entryList(QDir::Files)) {
            // The default `skip` is empty and matches no file name, so everything is copied.
            if (file != skip) {
                QFile::copy(DemoPack + QLatin1Char('/') + file, folder + QLatin1Char('/') + file);
            }
        }
        return folder;
    }
    // Parses the file anew on each call, so a result taken before a command can be compared with
    // one taken after it. The launcher must be a readable program, since the result is used
    // without a check.
    config::ResourceFile Resources() {
        return *config::ResourceFile::FromBytes(ReadAll(launcher()));
    }
    QTemporaryDir dir_;
};

TEST_F(PackSmithTest, RoundTripThroughTheRealToolAndTheRealProgram) {
    const QString pictures = PackFolder();
    // A smaller artwork shows that the pack was replaced.
    config_test::WriteAll(pictures + QStringLiteral("/-1.png"), config_test::Png(10, 7));

    // Covers values that are easy to damage on the way: a backslash in the game path, a space in
    // the shortcut name, quotes in the runner. --no-shortcut takes no value.
    auto r = RunProgram(
        PackSmith,
        {QStringLiteral("settings"), launcher(), QStringLiteral("--base-address"),
         QStringLiteral("https://files.example/brelmar/"), QStringLiteral("--game-path"),
         QStringLiteral("bin\\game.exe"), QStringLiteral("--shortcut-name"),
         QStringLiteral("Play it"), QStringLiteral("--no-shortcut"), QStringLiteral("--news-site"),
         QStringLiteral("http://127.0.0.1:9000/"), QStringLiteral("--chat"),
         QStringLiteral("https://chat.example/invite"), QStringLiteral("--game-runner"),
         QStringLiteral("\"/opt/My Proton/proton\" run")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The pack is written after the settings, and the settings are read back only after that, so
    // the lines below also show that writing a pack keeps them.
    r = RunProgram(PackSmith, {QStringLiteral("pack"), launcher(), pictures});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const auto settings = RunProgram(launcher(), {QStringLiteral("settings")});
    ASSERT_EQ(settings.exitCode, 0) << settings.err.toStdString();
    // The news site comes back with a path added to the given address; the other values come back
    // as they were given.
    for (const char* line :
         {"baseAddress=https://files.example/brelmar/\n", "shortcutName=Play it\n",
          "gamePath=bin\\game.exe\n", "noShortcut=1\n",
          "news.0=http://127.0.0.1:9000/_webview/en/\n", "chat=https://chat.example/invite\n",
          "gameRunner=\"/opt/My Proton/proton\" run\n"}) {
        EXPECT_TRUE(settings.out.contains(QString::fromLatin1(line)))
            << line << " in " << settings.out.toStdString();
    }
    const auto pack = RunProgram(
        launcher(), {QStringLiteral("pack"), QStringLiteral("-1"), QStringLiteral("60")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    // The artwork has the 10 x 7 size written above instead of the demo size, while 60 is still
    // the full strip of 48 frames, 46 pixels high each: 48 * 46 = 2208.
    EXPECT_EQ(pack.out, QStringLiteral("entries=25\n-1=10x7\n60=194x2208\n"));
    // The font the build put in is still there, and the file kept its permissions.
    EXPECT_TRUE(Resources().Find(config::ResourceType::Data,
                                 config::ResourceKey::Name(QStringLiteral("INTER"))));
    // The mask drops the file type bits. If the mode can't be read, value_or gives 0 and the
    // comparison fails.
    EXPECT_EQ(platform::FileMode(launcher()).value_or(0) & 07777, 0750u);

    const Outcome shown = RunTool({QStringLiteral("show"), launcher()});
    EXPECT_EQ(shown.code, 0);
    EXPECT_TRUE(
        shown.out.contains(QStringLiteral("base address: \"https://files.example/brelmar/\"")))
        << shown.out.toStdString();
    // The value is shown between quotes with its own quotes left unescaped, hence the doubled
    // quote at its start.
    EXPECT_TRUE(
        shown.out.contains(QStringLiteral("game runner: \"\"/opt/My Proton/proton\" run\"")))
        << shown.out.toStdString();
    EXPECT_TRUE(shown.out.contains(QStringLiteral("25 images, digest good")));
    EXPECT_TRUE(shown.out.contains(QStringLiteral("INTER")));
}

TEST_F(PackSmithTest, WritingSettingsLeavesPackAndFontAsTheyWere) {
    const config::ResourceFile before = Resources();
    const Outcome r = RunTool({QStringLiteral("settings"), launcher(),
                               QStringLiteral("--base-address"), QStringLiteral("http://a/"),
                               QStringLiteral("--game-path"), QStringLiteral("g.exe")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const config::ResourceFile after = Resources();
    // The program part in front of the resources must not change either, or the patched file might
    // no longer run.
    EXPECT_EQ(after.program(), before.program());
    for (const auto& key :
         {config::ResourceKey::Id(1), config::ResourceKey::Name(QStringLiteral("INTER"))}) {
        EXPECT_EQ(after.Find(config::ResourceType::Data, key)->data,
                  before.Find(config::ResourceType::Data, key)->data);
    }
    const auto fields = config::DecodeSettingsBlock(
        after.Find(config::ResourceType::Data, config::ResourceKey::Id(config::SettingsResourceId))
            ->data);
    ASSERT_TRUE(fields);
    // Fields are found by position: base address second, shortcut name third, the no-shortcut flag
    // fourth, game path sixth. Options that were not given leave the defaults "Brelmar" and "0",
    // and add no further fields.
    EXPECT_EQ(*fields, (std::vector<QString>{QString(), QStringLiteral("http://a/"),
                                             QStringLiteral("Brelmar"), QStringLiteral("0"),
                                             QString(), QStringLiteral("g.exe")}));
}

TEST_F(PackSmithTest, BadInputIsRejectedAndTheFileIsLeftUntouched) {
    const QString pictures = PackFolder();
    const QString missing = PackFolder(QStringLiteral("missing"), QStringLiteral("160.png"));
    const QString broken = PackFolder(QStringLiteral("broken"));
    // The picture has the size that 53 needs, so the cut after 40 bytes is its one defect.
    config_test::WriteAll(broken + QStringLiteral("/53.png"), config_test::Png(46, 46).left(40));
    const QString misnamed = dir_.filePath(QStringLiteral("misnamed"));
    QDir().mkpath(misnamed);
    // This folder lacks nearly all images too, yet the expected message names the file: a bad name
    // is reported ahead of missing images.
    QFile::copy(pictures + QStringLiteral("/50.png"), misnamed + QStringLiteral("/start.png"));
    const QString twice = dir_.filePath(QStringLiteral("twice"));
    QDir().mkpath(twice);
    QFile::copy(pictures + QStringLiteral("/50.png"), twice + QStringLiteral("/50.png"));
    // Both names read as the number 50, so ids must be compared as numbers and not as text.
    QFile::copy(pictures + QStringLiteral("/50.png"), twice + QStringLiteral("/050.png"));
    const QString text = dir_.filePath(QStringLiteral("notes.txt"));
    config_test::WriteAll(text, "just some text\n");
    const QString stranger = dir_.filePath(QStringLiteral("true"));
    // A real executable, so it shows that being a program is not enough to be accepted.
    QFile::copy(QStringLiteral("/bin/true"), stranger);

    const QString l = launcher();
    const QStringList settings = {QStringLiteral("settings"), l};
    // Builds a complete settings command in which one of the two required values can be wrong.
    const auto with = [&settings](const char* base, const char* game) {
        return settings + QStringList{QStringLiteral("--base-address"), QString::fromUtf8(base),
                                      QStringLiteral("--game-path"), QString::fromUtf8(game)};
    };
    // Drops the command and the target, leaving the four strings of the valid options. Rows append
    // one bad option to them or put another target in front.
    const QStringList good = with("http://a/", "g.exe").mid(2);
    // The game path that leaves the folder uses backslashes: game goes one level down, the first
    // .. returns to the start, the second goes above it. So backslashes must count as separators
    // on this platform too.
    const struct {
        const char* name;
        QStringList arguments;
        // A fragment of the expected message, searched for in the error output, so the rest of the
        // wording may change.
        const char* message;
        int code;
    } rows[] = {
        {"no command", {}, "a command is needed", 2},
        {"unknown command", {QStringLiteral("bake"), l}, "unknown command", 2},
        {"base address without slash", with("http://a", "g.exe"), "ending with \"/\"", 1},
        {"base address not http", with("a/b/", "g.exe"), "http://", 1},
        {"no base address",
         settings + QStringList{QStringLiteral("--game-path"), QStringLiteral("g")},
         "--base-address is required", 2},
        {"no game path",
         settings + QStringList{QStringLiteral("--base-address"), QStringLiteral("http://a/")},
         "--game-path is required", 2},
        {"absolute game path", with("http://a/", "/usr/bin/game"), "relative", 1},
        {"game path leaving the folder", with("http://a/", "game\\..\\..\\x.exe"), "inside", 1},
        {"shortcut name with a folder",
         settings + good + QStringList{QStringLiteral("--shortcut-name"), QStringLiteral("../x")},
         "plain file name", 1},
        {"news site not an address",
         settings + good +
             QStringList{QStringLiteral("--news-site"), QStringLiteral("news.example")},
         "--news-site must be", 1},
        {"game runner with an open quote",
         settings + good +
             QStringList{QStringLiteral("--game-runner"), QStringLiteral("\"/opt/proton run")},
         "--game-runner takes", 1},
        {"empty game runner",
         settings + good + QStringList{QStringLiteral("--game-runner"), QStringLiteral(" ")},
         "--game-runner takes", 1},
        {"unknown option", settings + good + QStringList{QStringLiteral("--colour")},
         "unknown option", 2},
        {"option without value", settings + QStringList{QStringLiteral("--base-address")},
         "needs a value", 2},
        {"image missing", {QStringLiteral("pack"), l, missing}, "160.png", 1},
        {"image broken", {QStringLiteral("pack"), l, broken}, "53.png: not a valid PNG", 1},
        {"image name not an id", {QStringLiteral("pack"), l, misnamed}, "start.png", 1},
        {"two files of one id", {QStringLiteral("pack"), l, twice}, "same id", 1},
        {"no such folder",
         {QStringLiteral("pack"), l, dir_.filePath(QStringLiteral("nope"))},
         "no such folder",
         1},
        {"font that is no font", {QStringLiteral("font"), l, text}, "not a TrueType", 1},
        {"text file", QStringList{QStringLiteral("settings"), text} + good, "not a Brelmar program",
         1},
        {"other program", QStringList{QStringLiteral("settings"), stranger} + good,
         "not a Brelmar program", 1},
        {"other program's pack",
         {QStringLiteral("pack"), stranger, pictures},
         "not a Brelmar program",
         1},
        {"no such program", QStringList{QStringLiteral("show"), dir_.filePath(QStringLiteral("x"))},
         "no such file", 1},
    };
    // Taken after the setup and before the first command, as the reference for all rows.
    const QByteArray launcherBefore = ReadAll(l);
    const QByteArray textBefore = ReadAll(text);
    const QByteArray strangerBefore = ReadAll(stranger);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome r = RunTool(row.arguments);
        EXPECT_EQ(r.code, row.code);
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(row.message))) << r.err.toStdString();
        // Compared after each row, so that a failure names the command that changed the file.
        EXPECT_EQ(ReadAll(l), launcherBefore);
    }
    EXPECT_EQ(ReadAll(text), textBefore);
    EXPECT_EQ(ReadAll(stranger), strangerBefore);
    // QDir::Hidden is needed because the names start with a dot; without it, leftovers would not
    // be listed and the check would always pass.
    EXPECT_EQ(
        QDir(dir_.path())
            .entryList(QStringList{QStringLiteral(".brelmar-tmp-*")}, QDir::Files | QDir::Hidden),
        QStringList());
}

// Replacing the path it was given would turn the link into a regular file and leave the real
// program unpatched. So the test checks both that the link is still a link and that the launcher
// behind it has the new address.
TEST_F(PackSmithTest, LinkedProgramIsRewrittenBehindItsLink) {
    const QString link = dir_.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(launcher(), link));
    const Outcome r =
        RunTool({QStringLiteral("settings"), link, QStringLiteral("--base-address"),
                 QStringLiteral("http://b/"), QStringLiteral("--game-path"), QStringLiteral("g")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    const auto settings = RunProgram(launcher(), {QStringLiteral("settings")});
    EXPECT_TRUE(settings.out.contains(QStringLiteral("baseAddress=http://b/\n")));
}

}  // namespace
