/*
 * Turns the configured game path into a running process in two stages. PlanGameStart classifies
 * the file, looks for a runner where one is needed and records the outcome in a GameStart;
 * StartGame acts on that record, launching the program or showing a box. StartConfiguredGame joins
 * the two and gives both the same folder, because relative paths are resolved against it and the
 * new process works in it.
 */
#include "ui/game_start.h"

#include "config/settings.h"
#include "engine/report/texts.h"
#include "engine/run/game_command.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"

#include <QFileInfo>

#include <cerrno>
#include <optional>

namespace ui {

namespace {

// Texts of the start boxes (language id + index), outside the window's list of texts.
constexpr int StartFailedCaption = 40;
// Its placeholder takes the game's full path; the text below takes the program and the reason.
constexpr int NoRunnerText = 41;
constexpr int StartFailedText = 42;

// Native means no more than "does not begin with MZ".
enum class ProgramKind { Native, Windows };

// Two bytes are enough to decide. A missing or unreadable file gives an empty head and so counts
// as Native, which leaves the error to the start itself.
ProgramKind KindOf(const QString& path) {
    const QByteArray head = platform::ReadFileBytes(path, 2).value_or(QByteArray());
    // Anything else is left to the system: an ELF file or script runs, the rest is refused with
    // its reason in the box.
    return head == "MZ" ? ProgramKind::Windows : ProgramKind::Native;
}

// Backslashes are turned first, so the test for an absolute path sees one kind of separator: with
// folder "/opt/b", "bin\game.exe" becomes "/opt/b/bin/game.exe".
QString InFolder(const QString& folder, const QString& path) {
    QString native = path;
    native.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return native.startsWith(QLatin1Char('/')) ? native : folder + QLatin1Char('/') + native;
}

// Canonical paths resolve symbolic links and "..", so another spelling of the launcher's path is
// recognised too.
bool IsOwn(const QString& game, const QStringList& ownExecutables) {
    const QString canonical = QFileInfo(game).canonicalFilePath();
    // A file that does not exist has an empty canonical path. Without this exit a missing game
    // would equal a missing own file.
    if (canonical.isEmpty()) {
        return false;
    }
    for (const QString& own : ownExecutables) {
        if (QFileInfo(own).canonicalFilePath() == canonical) {
            return true;
        }
    }
    return false;
}

GameStart Failure(const QString& program, const QString& game, int error) {
    GameStart start;
    start.kind = GameStart::Kind::Fail;
    start.program = program;
    start.game = game;
    start.error = error;
    return start;
}

}  // namespace

StartEnvironment StartEnvironment::Current() {
    StartEnvironment environment;
    environment.runnerVariable = qEnvironmentVariable("BRELMAR_GAME_RUNNER");
    // The default applies when PATH is unset; a PATH set to nothing stays empty.
    environment.searchPath =
        qEnvironmentVariable("PATH", QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    return environment;
}

GameStart PlanGameStart(const QString& folder, const QString& gamePath,
                        const QString& settingsRunner, const StartEnvironment& environment,
                        const QStringList& ownExecutables) {
    // The split tests candidates through InFolder, the same resolution start.game gets below, so
    // both speak of the same file.
    const engine::GameCommand command =
        engine::SplitGamePath(gamePath, [&folder](const QString& program) {
            return platform::FileExists(InFolder(folder, program));
        });
    GameStart start;
    start.game = InFolder(folder, command.program);
    // Must come before the kind test, which would otherwise plan to run the launcher again.
    if (IsOwn(start.game, ownExecutables)) {
        start.kind = GameStart::Kind::Own;
        return start;
    }
    if (KindOf(start.game) == ProgramKind::Native) {
        start.kind = GameStart::Kind::Run;
        start.program = start.game;
        start.arguments = command.arguments;
        return start;
    }

    // Trimming makes a runner of blanks count as none, so the next source is tried.
    QString runner = settingsRunner.trimmed();
    if (runner.isEmpty()) {
        runner = environment.runnerVariable.trimmed();
    }
    if (runner.isEmpty()) {
        // NoRunner arises just here, when nothing was configured. A configured runner that is not
        // found becomes Fail with ENOENT, and the box names it.
        if (platform::FindProgram(QStringLiteral("wine"), environment.searchPath).isEmpty()) {
            start.kind = GameStart::Kind::NoRunner;
            return start;
        }
        runner = QStringLiteral("wine");
    }
    const std::optional<QStringList> words = engine::SplitExecLine(runner);
    if (!words) {
        return Failure(runner, start.game, EINVAL);
    }
    // A relative runner with a folder part lies in the launcher's folder, the working folder.
    QString name = words->first();
    if (name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('/'))) {
        name = folder + QLatin1Char('/') + name;
    }
    const QString program = platform::FindProgram(name, environment.searchPath);
    if (program.isEmpty()) {
        return Failure(words->first(), start.game, ENOENT);
    }
    start.kind = GameStart::Kind::Run;
    start.program = program;
    start.arguments = words->mid(1);
    // For the runner "env A=1 wine" the program is the path found for env, and the arguments are
    // "A=1", "wine", the game's full path, then the game's own arguments.
    start.arguments << start.game << command.arguments;
    return start;
}

bool StartGame(const GameStart& plan, const QString& folder, int langId) {
    // Text ids are the language id plus the index: langId 100 loads 140 to 142.
    const auto text = [langId](int index) { return engine::LoadString(langId + index); };
    // Both values go into one arg call, so a "%2" inside a path is not taken for a placeholder.
    const auto fail = [&](const QString& program, int error) {
        platform::ShowBox(text(StartFailedText).arg(program, platform::ErrorText(error)),
                          text(StartFailedCaption), platform::DialogIcon::Error);
        return false;
    };
    switch (plan.kind) {
        case GameStart::Kind::Own:
            return true;
        case GameStart::Kind::NoRunner:
            platform::ShowBox(text(NoRunnerText).arg(plan.game), text(StartFailedCaption),
                              platform::DialogIcon::Error);
            return false;
        case GameStart::Kind::Fail:
            return fail(plan.program, plan.error);
        case GameStart::Kind::Run:
            break;
    }
    // Answers only once the new process has run its program or failed to (exec, chdir).
    if (const int error = platform::StartDetached(plan.program, plan.arguments, folder);
        error != 0) {
        return fail(plan.program, error);
    }
    return true;
}

// Both the resource file and the running executable count as own files, so a game path naming
// either one closes the launcher.
bool StartConfiguredGame(int langId) {
    const QString folder = platform::FolderOf(platform::ResourceFilePath());
    const GameStart plan =
        PlanGameStart(folder, config::AppConfig.gamePath, config::AppConfig.gameRunner,
                      StartEnvironment::Current(),
                      {platform::ResourceFilePath(), platform::RunningExecutablePath()});
    return StartGame(plan, folder, langId);
}

}  // namespace ui
