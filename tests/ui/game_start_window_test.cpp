// Start in the window after real runs: a game fetched into an empty folder starts (it was
// written executable); a start that fails shows its box and leaves the launcher open with Start
// enabled; a tiny Windows program built with MinGW-w64 runs under Debian's Wine.

#include "engine/report/texts.h"
#include "launcher_fixture.h"

#include "controls/test_application.h"
#include "platform/files.h"
#include "support/php_server.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <optional>

namespace {

using testing_support::PhpServer;
using ui::ArtworkWindow;
using ui::ControlsWindow;

using widget_test::ScopedVariable;

class GameStartWindowTest : public ui_test::LauncherTest {
protected:
    // Publishes the client, serves it and points the launcher at it with `gamePath` and the
    // further settings `extra`, then runs the window's first run to its end.
    void RunAgainst(const QString& gamePath, const QStringList& extra = {}) {
        Publish();
        php_ = std::make_unique<PhpServer>(serverFolder_);
        ASSERT_EQ(ui_test::RunProgram(
                      QStringLiteral(PACKSMITH),
                      QStringList{QStringLiteral("settings"), launcherExe_,
                                  QStringLiteral("--base-address"), php_->baseAddress(),
                                  QStringLiteral("--game-path"), gamePath,
                                  QStringLiteral("--no-shortcut"), QStringLiteral("--news-site"),
                                  QStringLiteral("http://127.0.0.1:9")} +
                          extra),
                  0);
        StartAndFinishReady();
    }
    void ClickStart() {
        QTest::mouseClick(ControlsWindow->startButton, Qt::LeftButton, {},
                          QPoint(ControlsWindow->startButton->width() / 2,
                                 ControlsWindow->startButton->height() / 2));
        QCoreApplication::processEvents();
    }
    std::unique_ptr<PhpServer> php_;
};

TEST_F(GameStartWindowTest, AGameFetchedIntoAnEmptyFolderIsExecutableAndStarts) {
    RunAgainst(QStringLiteral("game/client.bin"));
    const QString game = launcher_ + QStringLiteral("/game/client.bin");
    ASSERT_TRUE(QFile::exists(game));
    EXPECT_EQ(platform::FileMode(game), 0777u & ~platform::CreationMask());
    EXPECT_EQ(platform::FileMode(launcher_ + QStringLiteral("/options.ini")),
              0666u & ~platform::CreationMask());
    ClickStart();
    EXPECT_FALSE(ArtworkWindow->isVisible());
    ExpectGameStarted();
}

TEST_F(GameStartWindowTest, AStartThatFailsShowsItsBoxAndTheLauncherStaysOpen) {
    struct Row {
        const char* name;
        QString gamePath;
        QByteArray windowsProgram;  // put into the client at the game path when not empty
        QString text;               // what the box must contain
    };
    const Row rows[] = {
        {"a program that is not there",
         QStringLiteral("game/gone.bin -x"),
         {},
         QStringLiteral("No such file or directory")},
        {"a Windows program and no runner", QStringLiteral("game\\client.exe"),
         QByteArray("MZ\x90\0", 4), QStringLiteral("is a Windows program")},
    };
    const QString noTools = root_.filePath(QStringLiteral("no tools"));
    ASSERT_TRUE(QDir().mkpath(noTools));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.windowsProgram.isEmpty()) {
            WriteFile(client_ + QStringLiteral("/game/client.exe"), row.windowsProgram);
        }
        RunAgainst(row.gamePath);
        boxes_.clear();
        {
            // No runner anywhere: neither the environment's nor wine on the PATH.
            const ScopedVariable path("PATH", noTools.toUtf8());
            const ScopedVariable runner("BRELMAR_GAME_RUNNER", std::nullopt);
            ClickStart();
        }
        const auto shown = boxes_.requests();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].caption, engine::LoadString(40));
        EXPECT_TRUE(shown[0].text.contains(launcher_)) << shown[0].text.toStdString();
        EXPECT_TRUE(shown[0].text.contains(row.text)) << shown[0].text.toStdString();
        EXPECT_TRUE(ArtworkWindow->isVisible());
        EXPECT_TRUE(ControlsWindow->startButton->isEnabled());
        ui::DestroyLauncherWindows();
    }
}

// The whole way a player on this platform takes: MinGW-w64 builds a Windows program, it is
// published as the game, an empty folder is brought up to date, and Start runs it under Wine
// (the settings block's runner) with the game path's arguments, in the launcher's folder.
TEST_F(GameStartWindowTest, AWindowsGameRunsUnderWine) {
    const QString compiler =
        QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-gcc"));
    QString wine = QStandardPaths::findExecutable(QStringLiteral("wine64"));
    if (wine.isEmpty() && QFile::exists(QStringLiteral("/usr/lib/wine/wine64"))) {
        wine = QStringLiteral("/usr/lib/wine/wine64");
    }
    if (compiler.isEmpty() || wine.isEmpty()) {
        GTEST_SKIP() << "needs x86_64-w64-mingw32-gcc and wine64 (Debian's gcc-mingw-w64-x86-64 "
                        "and wine64; scripts/setup-wine.sh installs them)";
    }
    const QString source = root_.filePath(QStringLiteral("game.c"));
    WriteFile(source,
              "#include <stdio.h>\n"
              "int main(int argc, char** argv) {\n"
              "    FILE* f = fopen(\"marker.part\", \"wb\");\n"
              "    if (!f) return 1;\n"
              "    for (int i = 1; i < argc; ++i) fprintf(f, \"%s\\n\", argv[i]);\n"
              "    fclose(f);\n"
              "    return rename(\"marker.part\", \"marker.txt\");\n"
              "}\n");
    ASSERT_TRUE(QDir().mkpath(client_ + QStringLiteral("/bin")));
    ASSERT_EQ(ui_test::RunProgram(
                  compiler, {QStringLiteral("-O1"), QStringLiteral("-s"), QStringLiteral("-o"),
                             client_ + QStringLiteral("/bin/game.exe"), source}),
              0);

    // A prefix of the test's own, thrown away at its end; Wine's own messages off.
    const QString prefix = root_.filePath(QStringLiteral("wine prefix"));
    const ScopedVariable prefixVariable("WINEPREFIX", prefix.toUtf8());
    const ScopedVariable debug("WINEDEBUG", QByteArray("-all"));
    RunAgainst(QStringLiteral("bin\\game.exe -launcher \"two words\""),
               {QStringLiteral("--game-runner"), QStringLiteral("\"%1\"").arg(wine)});
    ClickStart();
    EXPECT_FALSE(ArtworkWindow->isVisible());
    EXPECT_TRUE(boxes_.requests().empty());
    const QString marker = launcher_ + QStringLiteral("/marker.txt");
    // The first use of a prefix sets it up (wineboot), which takes some seconds.
    EXPECT_TRUE(ui_test::WaitFor([&] { return QFile::exists(marker); }, std::chrono::seconds(120)));
    EXPECT_EQ(ReadFile(marker), QByteArray("-launcher\ntwo words\n"));

    // Wine's server outlives the program for a while; end it before the prefix goes.
    const QString wineServer =
        QFileInfo(QFileInfo(wine).canonicalFilePath()).path() + QStringLiteral("/wineserver");
    for (const QString& step : {QStringLiteral("-k"), QStringLiteral("-w")}) {
        QProcess stop;
        stop.start(wineServer, {step});
        stop.waitForFinished(30000);
    }
}

}  // namespace
