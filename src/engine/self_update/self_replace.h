#pragma once
// Puts a verified new launcher in the running one's place and starts it. Every step keeps a
// launcher that starts in the folder: the new file gets the running executable's permissions
// before it takes the launcher's name, and it takes the name with one rename. No shell and no
// command line is involved, so nothing in a name is read as a command. Any thread.

#include <QString>

#include <functional>
#include <optional>

namespace engine {

struct LauncherFiles {
    QString written;  // the new launcher as the download left it: `target` + ".new", or `target`
    QString target;   // the launcher's name in the list (relative to `folder`, either separator)
    QString running;  // absolute path of the running executable
    QString folder;   // the launcher's folder, where the new launcher starts
    // Called just before the new launcher is started, once it is in place: the run lets go of
    // the folder's lock here, so that the new launcher can take it for its own run.
    std::function<void()> beforeStart;
};

// Gives `written` the permissions of `running`, renames it over `target` (when they differ),
// starts `target` in `folder` without arguments and then removes `running` when it lies in
// `folder` and is another file than `target`. The launcher that stood at `target` is kept under
// a second name until the new one has started: when the start fails (a file that is no program
// here, "Exec format error") it is put back, and the answer says so. Answers nothing, or what
// failed, for the user's box; after a failure `written` is gone (unless it is the target
// itself, which then holds the verified new launcher, and the running one is kept).
std::optional<QString> ReplaceLauncher(const LauncherFiles& files);

}  // namespace engine
