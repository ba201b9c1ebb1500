// What Start does with the game path: each row builds a launcher folder (under a folder name
// with spaces), plans and starts the game, and checks what the started program received (its
// name, working folder and arguments) or the box that was shown instead.

#include "ui/game_start.h"
#include "engine/report/texts.h"
#include "platform/dialogs.h"
#include "platform/folder_lock.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

namespace {

using ui::GameStart;

// A script that records like start_recorder does.
const QByteArray RecorderScript =
    "#!/bin/sh\n"
    "r=\"$BRELMAR_START_RECORD\"\n"
    "{ basename \"$0\"; pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$r.part\" "
    "&& mv \"$r.part\" \"$r\"\n";

// The fields follow the line order of the record: the base name, the working folder, then one line
// per argument. An argument containing a line feed would therefore arrive as two entries.
struct Received {
    QString program;  // the started file's name
    QString folder;
    QStringList arguments;
};

// The started program reports back through a file whose path travels in an environment variable,
// and message boxes go to a recorder instead of the screen. A test can thus tell a start from a
// refusal without seeing the child process itself.
class GameStartTest : public testing::Test {
public:
    // A failed assertion here makes GoogleTest skip the test body, so the tests can rely on the
    // three folders being there. The blanks in their names make a path that is split at spaces
    // somewhere along the way show up as wrong arguments.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        folder = root.filePath(QStringLiteral("My Games/the launcher"));
        bin = root.filePath(QStringLiteral("tool bin"));
        emptyBin = root.filePath(QStringLiteral("empty bin"));
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(bin) && QDir().mkpath(emptyBin));
        record = root.filePath(QStringLiteral("received.txt"));
        // This has to be set before anything is started, since a child gets its copy of the
        // environment when it is created.
        qputenv("BRELMAR_START_RECORD", record.toUtf8());
    }
    void TearDown() override { qunsetenv("BRELMAR_START_RECORD"); }

    // The assertions leave only this helper, not the calling test, and they require it to return
    // void. A failed one still marks the test as failed.
    void Put(const QString& path, const QByteArray& content, bool executable = true) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
        file.close();
        // setPermissions replaces the whole set of permissions, so leaving out ExeOwner really
        // produces a file that cannot be executed directly.
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) {
            permissions |= QFile::ExeOwner;
        }
        ASSERT_TRUE(QFile::setPermissions(path, permissions));
    }
    // QFile::copy refuses to overwrite, so the target must not exist yet. It carries the source's
    // permissions over, which keeps the copy executable.
    void PutRecorder(const QString& path) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(QFile::copy(QStringLiteral(START_RECORDER), path));
    }
    // Joins with a forward slash, the form expected in boxes and arguments, while many of the game
    // paths under test use backslashes.
    QString InFolder(const QString& relative) const { return folder + QLatin1Char('/') + relative; }

    // What the started program wrote, once it has written it.
    std::optional<Received> WaitForRecord() const {
        // The steady clock keeps the ten-second limit independent of changes to the system time.
        // For the script, the file's existence is enough to stop waiting, because it writes to a
        // ".part" name and renames the finished file.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!QFile::exists(record) && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(10);
        }
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (lines.size() < 2) {
            return std::nullopt;
        }
        // "wine\n/tmp\n-a\n" splits into four entries, the last one empty. Dropping it leaves the
        // name, the folder and one argument; without this step there would be an extra empty
        // argument.
        lines.removeLast();  // after the final line feed
        return Received{lines[0], lines[1], lines.mid(2)};
    }

    QTemporaryDir root;
    QString folder;    // the launcher's folder
    QString bin;       // a PATH folder with a fake `wine` where a row wants one
    QString emptyBin;  // a PATH folder without one
    QString record;
    // Declared before boxScope, which is given a reference to it: members are destroyed in reverse
    // order, so the recorder outlives the scope that uses it.
    platform::DialogRecorder boxes;
    platform::ScopedDialogService boxScope{boxes};
};

// The runner variable and the PATH folder are plain values here and reach the planner as a
// StartEnvironment, so a row never has to change the variables of the test process. The box text
// is compared only when received is empty.
struct Row {
    const char* name;
    // Puts the files of the row in place (the test, the launcher folder, the tool folder).
    std::function<void(GameStartTest&)> arrange;
    QString gamePath;
    QString settingsRunner;
    QString runnerVariable;
    bool wineOnPath = false;
    // Expected: what the program received (nothing: no start), or the box's text.
    std::optional<Received> received;
    QString box;
};

// All rows share one fixture, so the loop below rebuilds the folders and forgets the last record
// and boxes before arranging the next row. A row then expects either a record and no box, or one
// box and no record.
TEST_F(GameStartTest, StartsWhatTheGamePathNamesAccordingToWhatItIs) {
    const QString f = folder;
    const auto game = [f](const char* relative) { return f + QLatin1Char('/') + relative; };
    const QString b = bin;
    const auto tool = [b](const char* name) { return b + QLatin1Char('/') + name; };
    // The length is given because the literal contains zero bytes: built from a plain C string,
    // the array would end after three bytes instead of eight.
    const QByteArray windowsProgram("MZ\x90\0\3\0\0\0", 8);
    // Written without the executable mode, so the rows also show that a Windows program needs none
    // when a runner opens it.
    const auto windowsGame = [windowsProgram](GameStartTest& t) {
        t.Put(t.InFolder(QStringLiteral("bin/game.exe")), windowsProgram, false);
    };
    const auto recorderTools = [](GameStartTest& t) {
        // All three tools record their own name, and they are present together. The name in the
        // record therefore tells which one was chosen, which is how the rows prove the order of
        // settings, variable and wine.
        for (const char* name : {"wine", "my runner", "envrunner"}) {
            t.Put(t.bin + QLatin1Char('/') + QLatin1String(name), RecorderScript);
        }
    };
    const auto both = [windowsGame, recorderTools](GameStartTest& t) {
        windowsGame(t);
        recorderTools(t);
    };
    // English texts sit at the bare index, while the language test further down adds a language
    // value to the same index.
    const auto english = [](int index) { return engine::LoadString(index); };

    // With the settings runner "…/my runner" --flag "a b", the expected arguments are --flag, then
    // a b as one word, then the full path of the game: the runner's own words come first and the
    // game path's arguments last. In the rows that fail with a runner set, wine is on the PATH, so
    // they also show that there is no fallback to it.
    const Row rows[] = {
        {"an ELF program, directly",
         [](GameStartTest& t) { t.PutRecorder(t.InFolder(QStringLiteral("game/client"))); },
         QStringLiteral("game\\client"),
         {},
         {},
         true,
         Received{QStringLiteral("client"), f, {}},
         {}},
        {"a script, directly, with the game path's arguments",
         [](GameStartTest& t) { t.Put(t.InFolder(QStringLiteral("game/run.sh")), RecorderScript); },
         QStringLiteral("game\\run.sh -launcher 1 \"two words\""),
         {},
         {},
         true,
         Received{QStringLiteral("run.sh"),
                  f,
                  {QStringLiteral("-launcher"), QStringLiteral("1"), QStringLiteral("two words")}},
         {}},
        {"spaces in folder and file names, the program's longest existing prefix",
         [](GameStartTest& t) {
             // "Game Files\bin\my game -w 2" does not exist as a whole, nor does it without the 2.
             // The next cut, "my game", does, leaving -w and 2 as arguments. The backslashes have
             // to be turned into slashes for the file to be found here.
             t.Put(t.InFolder(QStringLiteral("Game Files/bin/my game")), RecorderScript);
         },
         QStringLiteral("Game Files\\bin\\my game -w 2"),
         {},
         {},
         false,
         Received{QStringLiteral("my game"), f, {QStringLiteral("-w"), QStringLiteral("2")}},
         {}},
        {"a Windows program through wine on the PATH",
         both,
         QStringLiteral("bin\\game.exe -launcher 1"),
         {},
         {},
         true,
         Received{QStringLiteral("wine"),
                  f,
                  {game("bin/game.exe"), QStringLiteral("-launcher"), QStringLiteral("1")}},
         {}},
        {"the settings block's runner before the environment's and wine",
         both,
         QStringLiteral("bin\\game.exe"),
         QStringLiteral("\"%1\" --flag \"a b\"").arg(tool("my runner")),
         tool("envrunner"),
         true,
         Received{QStringLiteral("my runner"),
                  f,
                  {QStringLiteral("--flag"), QStringLiteral("a b"), game("bin/game.exe")}},
         {}},
        {"BRELMAR_GAME_RUNNER before wine",
         both,
         QStringLiteral("bin\\game.exe -x"),
         {},
         QStringLiteral("\"%1\" -e").arg(tool("envrunner")),
         true,
         Received{QStringLiteral("envrunner"),
                  f,
                  {QStringLiteral("-e"), game("bin/game.exe"), QStringLiteral("-x")}},
         {}},
        {"a Windows program with a space in its folder, quoted",
         [windowsProgram, recorderTools](GameStartTest& t) {
             // The launcher folder has blanks in its name too, so the game's full path arrives as
             // one argument only if it is handed over as a separate word and not pasted into a
             // command line.
             t.Put(t.InFolder(QStringLiteral("Game Files/game.exe")), windowsProgram, false);
             recorderTools(t);
         },
         QStringLiteral("\"Game Files\\game.exe\" -launcher"),
         {},
         {},
         true,
         Received{
             QStringLiteral("wine"), f, {game("Game Files/game.exe"), QStringLiteral("-launcher")}},
         {}},
        {"no runner: the box names what to install",
         windowsGame,
         QStringLiteral("bin\\game.exe"),
         {},
         {},
         false,
         std::nullopt,
         english(41).arg(game("bin/game.exe"))},
        {"a runner that is not there",
         windowsGame,
         QStringLiteral("bin\\game.exe"),
         QStringLiteral("/nowhere/runner --x"),
         {},
         true,
         std::nullopt,
         english(42).arg(QStringLiteral("/nowhere/runner"),
                         QStringLiteral("No such file or directory"))},
        {"a runner that cannot be executed",
         [windowsGame](GameStartTest& t) {
             windowsGame(t);
             // The file has the executable mode but starts with neither an ELF header nor "#!", so
             // the system refuses to run it. That yields "Exec format error" instead of the "No
             // such file or directory" of the row before.
             t.Put(t.bin + QStringLiteral("/broken"), QByteArray("\1\2\3\4 not a program"));
         },
         QStringLiteral("bin\\game.exe"),
         QStringLiteral("\"%1\"").arg(tool("broken")),
         {},
         true,
         std::nullopt,
         english(42).arg(tool("broken"), QStringLiteral("Exec format error"))},
        {"a runner whose quote is not closed",
         windowsGame,
         QStringLiteral("bin\\game.exe"),
         {},
         QStringLiteral("\"wine"),
         true,
         std::nullopt,
         english(42).arg(QStringLiteral("\"wine"), QStringLiteral("Invalid argument"))},
        {"a game program without the executable mode",
         [](GameStartTest& t) {
             // The false leaves out the executable mode. The script exists and would otherwise
             // run, so the expected error is about permission and names the game file, as no
             // runner is involved.
             t.Put(t.InFolder(QStringLiteral("game/run.sh")), RecorderScript, false);
         },
         QStringLiteral("game\\run.sh"),
         {},
         {},
         true,
         std::nullopt,
         english(42).arg(game("game/run.sh"), QStringLiteral("Permission denied"))},
        {"a game program that is missing",
         [](GameStartTest&) {},
         QStringLiteral("game\\gone"),
         {},
         {},
         true,
         std::nullopt,
         english(42).arg(game("game/gone"), QStringLiteral("No such file or directory"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Leftovers would change the next row: a tool from an earlier one could be found as a
        // runner, or an old game file could match a prefix.
        QDir(folder).removeRecursively();
        QDir(bin).removeRecursively();
        QDir().mkpath(folder);
        QDir().mkpath(bin);
        // The record lies outside both folders, so removing them does not remove it. A stale one
        // would end the wait at once and be read as this row's result.
        QFile::remove(record);
        boxes.clear();
        row.arrange(*this);

        // Wine is hidden by naming a folder that stays empty, so the outcome does not depend on
        // whether the machine running the test has wine installed.
        const ui::StartEnvironment environment{row.runnerVariable, row.wineOnPath ? bin : emptyBin};
        const GameStart plan =
            ui::PlanGameStart(folder, row.gamePath, row.settingsRunner, environment);
        // The result says whether the launcher may close: true after a start, false when a box was
        // shown and the player still needs the window.
        const bool closes = ui::StartGame(plan, folder, engine::LanguageEnglish);
        const std::vector<platform::DialogRequest> shown = boxes.requests();
        if (row.received) {
            EXPECT_TRUE(closes);
            EXPECT_TRUE(shown.empty()) << (shown.empty() ? "" : shown[0].text.toStdString());
            const std::optional<Received> received = WaitForRecord();
            // An assertion and not an expectation, because the lines below read through the
            // optional. It ends the whole test, so later rows do not run after such a failure.
            ASSERT_TRUE(received) << "nothing started";
            EXPECT_EQ(received->program, row.received->program);
            // The recorder prints its folder with "pwd -P", which resolves symbolic links. The
            // expected folder is resolved the same way, or the comparison would fail wherever the
            // temporary folder is reached through a link.
            EXPECT_EQ(received->folder, QFileInfo(row.received->folder).canonicalFilePath());
            EXPECT_EQ(received->arguments, row.received->arguments);
        } else {
            EXPECT_FALSE(closes) << "the launcher must stay open";
            // Must hold before shown[0] is read, and it also rules out a second box for the same
            // failure.
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].caption, english(40));
            EXPECT_EQ(shown[0].text, row.box);
            EXPECT_EQ(shown[0].icon, platform::DialogIcon::Error);
            // Gives a program started by mistake 50 ms to write its record before the file's
            // absence is checked.
            QThread::msleep(50);
            EXPECT_FALSE(QFile::exists(record)) << "something was started";
        }
    }
}

TEST_F(GameStartTest, TheBoxesSpeakThePlayersLanguage) {
    // The two bytes "MZ" are enough for the file to be planned as a Windows program, and with no
    // wine in the empty folder the plan becomes NoRunner.
    Put(InFolder(QStringLiteral("bin/game.exe")), QByteArray("MZ", 2), false);
    // The plan takes no language, so one plan serves both passes of the loop; the text is chosen
    // when StartGame shows the box.
    const GameStart plan = ui::PlanGameStart(folder, QStringLiteral("bin\\game.exe"), {},
                                             ui::StartEnvironment{{}, emptyBin});
    ASSERT_EQ(plan.kind, GameStart::Kind::NoRunner);
    for (const int language : {engine::LanguagePortuguese, engine::LanguageSpanish}) {
        SCOPED_TRACE(language);
        boxes.clear();
        EXPECT_FALSE(ui::StartGame(plan, folder, language));
        ASSERT_EQ(boxes.requests().size(), 1u);
        EXPECT_EQ(boxes.requests()[0].caption, engine::LoadString(language + 40));
        // Without this, a caption missing from the table could pass the comparison above, as two
        // empty strings are equal.
        EXPECT_FALSE(engine::LoadString(language + 40).isEmpty());
        EXPECT_TRUE(boxes.requests()[0].text.contains(InFolder(QStringLiteral("bin/game.exe"))));
        // The install command has to appear unchanged in both languages, since it is meant to be
        // typed as it stands.
        EXPECT_TRUE(boxes.requests()[0].text.contains(QStringLiteral("apt install wine")));
    }
}

TEST_F(GameStartTest, TheLauncherItselfIsNeverStartedAsTheGame) {
    // The file is a working recorder, so if it were started after all, it would leave a record for
    // the check below to find.
    PutRecorder(InFolder(QStringLiteral("launcher")));
    // The last argument lists the launcher's own paths. The program is compared after the
    // arguments are split off, so "launcher -x" is still recognised.
    const GameStart plan = ui::PlanGameStart(folder, QStringLiteral("launcher -x"), {},
                                             ui::StartEnvironment{{}, emptyBin},
                                             {InFolder(QStringLiteral("launcher"))});
    EXPECT_EQ(plan.kind, GameStart::Kind::Own);
    // Own counts as success: the result is true and no box appears, although nothing was started.
    EXPECT_TRUE(ui::StartGame(plan, folder, engine::LanguageEnglish));
    QThread::msleep(50);
    EXPECT_FALSE(QFile::exists(record));
    EXPECT_TRUE(boxes.requests().empty());
}

// What this process ignores or blocks (its libraries ignore SIGPIPE) must not reach the game.
// (A script would not show it: the shell clears its mask at start.)
TEST_F(GameStartTest, TheGameStartsWithDefaultSignalHandling) {
    PutRecorder(InFolder(QStringLiteral("game/client")));
    // An ignored signal stays ignored across exec, unlike one with a handler, so the child would
    // inherit this unless the start resets it.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, before;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // The signal mask is inherited across exec as well. SIGUSR1 is blocked on the calling thread,
    // the one that starts the game.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    const GameStart plan = ui::PlanGameStart(folder, QStringLiteral("game/client --signals"), {},
                                             ui::StartEnvironment{{}, emptyBin});
    const bool started = ui::StartGame(plan, folder, engine::LanguageEnglish);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::signal(SIGPIPE, previous);
    // Checked after the mask and the SIGPIPE handling are put back, because a failed assertion
    // leaves the test at once and would carry the changed state into the tests that follow.
    ASSERT_TRUE(started);

    // The record is read raw here and not through WaitForRecord, as the status is searched as one
    // text and not as a list of lines.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!QFile::exists(record) && std::chrono::steady_clock::now() < deadline) {
        QThread::msleep(10);
    }
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString status = QString::fromUtf8(file.readAll());
    bool ok = false;
    // Takes what follows the label, cuts it at the line's end and reads it as hexadecimal:
    // "SigIgn:\t0000000000001000\n" becomes 0x1000. If the label is missing, the text is empty,
    // the conversion fails and ok stays false.
    const qulonglong ignored = status.section(QStringLiteral("SigIgn:"), 1)
                                   .section(QLatin1Char('\n'), 0, 0)
                                   .trimmed()
                                   .toULongLong(&ok, 16);
    ASSERT_TRUE(ok) << status.toStdString();
    // Signal n has bit n - 1 in the mask. On Linux SIGPIPE is 13, so bit 12, or 0x1000, must be
    // clear.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << status.toStdString();
    // Stricter than the check above: the whole blocked mask must be zero, not just the bit of
    // SIGUSR1.
    EXPECT_TRUE(status.contains(QRegularExpression(QStringLiteral("SigBlk:\\s*0+\n"))))
        << status.toStdString();
}

// The folder's update lock is close-on-exec: a game started while a run holds it (or a game
// that outlives the launcher) holds nothing that would keep the next run out.
TEST_F(GameStartTest, TheGameHoldsNoLockOfTheFolder) {
    PutRecorder(InFolder(QStringLiteral("game/client")));
    platform::FolderLock lock;
    // The lock is taken before the start and held until the test ends, so its descriptor is open
    // at the moment the child is created.
    ASSERT_EQ(lock.TryLock(folder), platform::FolderLock::Attempt::Taken);
    const GameStart plan = ui::PlanGameStart(folder, QStringLiteral("game/client --files"), {},
                                             ui::StartEnvironment{{}, emptyBin});
    ASSERT_TRUE(ui::StartGame(plan, folder, engine::LanguageEnglish));
    const std::optional<Received> received = WaitForRecord();
    ASSERT_TRUE(received.has_value());
    // WaitForRecord puts all lines after the first two into arguments, so the recorder's list of
    // open files is picked out by its "fd: " prefix.
    const QStringList files =
        received->arguments.filter(QRegularExpression(QStringLiteral("^fd: ")));
    // With an empty list the loop below would check nothing and the test would pass without having
    // seen a single descriptor.
    EXPECT_FALSE(files.isEmpty()) << "the record lists at least the standard streams";
    for (const QString& line : files) {
        EXPECT_FALSE(line.endsWith(platform::FolderLock::FileName)) << line.toStdString();
    }
}

}  // namespace
