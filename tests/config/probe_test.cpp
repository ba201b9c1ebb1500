// The probe program reads its resources as the launcher does; these tests run it as a real
// process wherever a failure ends the process.

#include "config/settings.h"
#include "config_test_support.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using config_test::DataResource;
using config_test::Png;
using config_test::Record;
using config_test::RunProgram;
using config_test::StorePayload;

// Started as a real process in these tests, since a failed load ends the program and would take
// the test runner with it.
const QString Probe = QStringLiteral(CONFIG_PROBE);

// An empty font configuration, so that only the fonts the probe adds itself are there.
QStringList NoSystemFonts(const QTemporaryDir& dir) {
    // The configuration lists no font folders, and the cache goes into the temporary folder, away
    // from the user's own. `dir` must stay alive until the started process has ended.
    const QString conf = dir.filePath(QStringLiteral("fonts.conf"));
    config_test::WriteAll(conf, QStringLiteral("<?xml version=\"1.0\"?><fontconfig><cachedir>%1"
                                               "</cachedir></fontconfig>")
                                    .arg(dir.filePath(QStringLiteral("cache")))
                                    .toUtf8());
    // In the NAME=value form that RunProgram takes as extra environment.
    return {QStringLiteral("FONTCONFIG_FILE=") + conf};
}

TEST(Probe, FreshBuildCarriesTheDemoResources) {
    // No --resource-file here, so the probe reads the resources built into itself.
    const auto settings = RunProgram(Probe, {QStringLiteral("settings")});
    ASSERT_EQ(settings.exitCode, 0) << settings.err.toStdString();
    EXPECT_TRUE(settings.out.contains(QStringLiteral("baseAddress=http://127.0.0.1:8080/\n")))
        << settings.out.toStdString();
    EXPECT_TRUE(settings.out.contains(QStringLiteral("gamePath=game/client.bin\n")));
    EXPECT_TRUE(settings.out.contains(QStringLiteral("shortcutName=Brelmar\n")));
    EXPECT_TRUE(settings.out.contains(QStringLiteral("news.200=https://")));

    const auto pack =
        RunProgram(Probe, {QStringLiteral("pack"), QStringLiteral("-1"), QStringLiteral("60"),
                           QStringLiteral("159"), QStringLiteral("261"), QStringLiteral("62")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    // Results follow the order of the arguments. An unknown id such as 62 gets an error line of
    // its own and the exit code is still 0, unlike a pack that fails to load.
    EXPECT_EQ(pack.out, QStringLiteral("entries=25\n-1=1064x726\n60=194x2208\n159=194x46\n"
                                       "261=194x2208\n62 error No such image!\n"));
}

TEST(Probe, EmbeddedFontIsLoadedIntoTheProcess) {
    QTemporaryDir dir;
    // The name from text 0 is "Inter"; resource names compare without regard to case.
    const auto font =
        RunProgram(Probe, {QStringLiteral("font"), QStringLiteral("Inter")}, NoSystemFonts(dir));
    ASSERT_EQ(font.exitCode, 0) << font.err.toStdString();
    // With no system fonts configured, this name can only come from the embedded font.
    EXPECT_TRUE(font.out.contains(QStringLiteral("Inter Medium"))) << font.out.toStdString();
}

// Runs the probe on resources chosen by the test instead of its own. A test writes program() first
// and then calls Run, which puts --resource-file in front of the command.
class ProbeModuleTest : public ::testing::Test {
protected:
    QString program() const { return dir_.filePath(QStringLiteral("launcher")); }
    config_test::ProcessResult Run(const QStringList& arguments,
                                   const QStringList& environment = {}) {
        return RunProgram(Probe,
                          QStringList{QStringLiteral("--resource-file"), program()} + arguments,
                          environment);
    }
    QTemporaryDir dir_;
};

TEST_F(ProbeModuleTest, MissingSettingsEndTheProcessAfterTheirBox) {
    // Resource 1 is there so that the file has resources but no settings among them. Its content
    // is not a valid pack, which does not matter to the settings command.
    config_test::WriteProgram(program(), {DataResource(1, "pack")});
    const auto result = Run({QStringLiteral("settings")});
    EXPECT_EQ(result.exitCode, 1);
    // The message goes to the error output and standard output stays empty, so no partial settings
    // are printed before the failure.
    EXPECT_EQ(result.err, QStringLiteral("Error: No settings. Please use Packsmith.exe\n"));
    EXPECT_TRUE(result.out.isEmpty());
}

TEST_F(ProbeModuleTest, DataDatBesideTheGameIsRead) {
    // The fields are in the order of the settings block: the second is the base address, the
    // fourth the no-shortcut flag and the sixth the game path. Its folder, client, is where
    // data.dat is looked for.
    config_test::WriteProgram(
        program(),
        {DataResource(config::SettingsResourceId,
                      config_test::Scramble(config_test::PlainBlock(
                          {QString(), QStringLiteral("http://h/"), QString(), QStringLiteral("1"),
                           QString(), QStringLiteral("client/game.exe")})))});
    QDir(dir_.path()).mkpath(QStringLiteral("client"));
    // One byte is enough for a stamp: 0x2a is 42. The game itself does not exist here and is not
    // needed.
    config_test::WriteAll(dir_.filePath(QStringLiteral("client/data.dat")), QByteArray("\x2a", 1));
    const auto result = Run({QStringLiteral("settings")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains(QStringLiteral("storedStamp=42\n")));
    EXPECT_TRUE(result.out.contains(QStringLiteral("noShortcut=1\n")));
}

TEST_F(ProbeModuleTest, AbsentOrDamagedPackEndsTheProcessWithoutAMessage) {
    const QByteArray png = Png(1, 1);
    const QByteArray good = StorePayload(png + Record(-1, 0, 0));
    // The undamaged pack has to load first; otherwise the failures below could have some other
    // cause than the damage.
    config_test::WriteProgram(program(), {DataResource(1, good)});
    const auto loaded = Run({QStringLiteral("pack"), QStringLiteral("-1")});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err.toStdString();
    EXPECT_EQ(loaded.out, QStringLiteral("entries=1\n-1=1x1\n"));

    std::vector<std::pair<std::string, QByteArray>> cases;
    // Empty bytes mark the case without a pack; the loop below recognises it by that.
    cases.emplace_back("absent", QByteArray());
    // The digest is good here, but the one record has offset 3, so the directory has no record
    // that marks its start.
    cases.emplace_back("no directory record of offset 0", StorePayload(png + Record(-1, 0, 3)));
    // Every byte of payload and trailer.
    for (qsizetype i = 0; i < good.size(); ++i) {
        QByteArray bad = good;
        // One bit of one byte differs from the good pack, which the digest must catch wherever it
        // is.
        bad[i] = static_cast<char>(bad[i] ^ 0x20);
        cases.emplace_back("byte " + std::to_string(i) + " flipped", bad);
    }
    for (const auto& [name, stored] : cases) {
        SCOPED_TRACE(name);
        if (stored.isEmpty()) {
            // The good pack is stored under id 2, so this also shows that the probe does not
            // settle for a pack with another id.
            config_test::WriteProgram(program(), {DataResource(2, good)});
        } else {
            config_test::WriteProgram(program(), {DataResource(1, stored)});
        }
        // No image ids are asked for, so the failure comes from loading alone, before even the
        // line with the number of entries is printed.
        const auto result = Run({QStringLiteral("pack")});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.out.isEmpty());
        EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
    }
}

// The first two rows fail at finding the resource: there is none, or the empty name does not match
// INTER. In the third it is found, but its 500 bytes are no font, so adding it fails with a
// different message.
TEST_F(ProbeModuleTest, FontFailuresEndTheProcessAfterTheirBox) {
    const struct {
        const char* name;
        std::vector<config::Resource> resources;
        const char* fontName;
        const char* line;
    } rows[] = {
        {"no font resource", {DataResource(1, "pack")}, "Inter", "FindResource: Failure\n"},
        {"empty name", {DataResource(QStringLiteral("INTER"), "x")}, "", "FindResource: Failure\n"},
        {"not a font",
         {DataResource(QStringLiteral("INTER"), QByteArray(500, 'x'))},
         "Inter",
         "AddFontMemResourceEx: Failure\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        config_test::WriteProgram(program(), row.resources);
        const auto result =
            Run({QStringLiteral("font"), QString::fromLatin1(row.fontName)}, NoSystemFonts(dir_));
        EXPECT_EQ(result.exitCode, 1);
        // Compares just the end, so other text in front of the message does not break the test.
        EXPECT_TRUE(result.err.endsWith(QString::fromLatin1(row.line))) << result.err.toStdString();
    }
}

}  // namespace
