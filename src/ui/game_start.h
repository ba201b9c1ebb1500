#pragma once
// What the Start button does with the game path: the program it names is started according to
// what it is. An ELF program or a script ("#!") starts directly; a Windows program ("MZ") starts
// through a runner: the settings block's, else BRELMAR_GAME_RUNNER, else `wine` on the PATH,
// with the runner's own words first, then the game's full path, then the game path's arguments.
// The working folder is the launcher's folder; no shell is involved. A start that cannot happen
// or fails shows a box in the player's language and leaves the launcher open.
//
// PlanGameStart only decides (it reads the file system, starts nothing); StartGame starts and
// waits until the new process has run its program (or failed to). Window thread only.

#include <QString>
#include <QStringList>

namespace ui {

// Where a runner comes from besides the settings block.
struct StartEnvironment {
    QString runnerVariable;  // BRELMAR_GAME_RUNNER
    QString searchPath;      // PATH
    // The running process's values.
    static StartEnvironment Current();
};

struct GameStart {
    enum class Kind {
        Run,       // start `program` with `arguments`
        Own,       // the game path names the launcher itself: start nothing, close
        NoRunner,  // a Windows program and no runner: the box that says what to install
        Fail,      // cannot start `program` for `error` (a runner that is not there, or empty)
    };
    Kind kind = Kind::Fail;
    QString program;        // Run: the file to execute; Fail: the program to name in the box
    QStringList arguments;  // Run: what follows the program
    QString game;           // the game's program, full path
    int error = 0;          // Fail: the error number
};

// Decides the start of `gamePath` (relative to `folder`, with arguments as in engine::
// SplitGamePath). `settingsRunner` is the settings block's runner (empty: none);
// `ownExecutables` are the launcher's own files, which are never started as the game.
GameStart PlanGameStart(const QString& folder, const QString& gamePath,
                        const QString& settingsRunner, const StartEnvironment& environment,
                        const QStringList& ownExecutables = {});

// Starts what `plan` says in `folder`, showing the box in language `langId` when it cannot or
// fails. Answers true when the launcher may close (the game started, or the plan was Own).
bool StartGame(const GameStart& plan, const QString& folder, int langId);

// Start for the window: the launcher's folder, config::AppConfig, the running environment.
bool StartConfiguredGame(int langId);

}  // namespace ui
