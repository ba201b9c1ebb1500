#pragma once
// The desktop shell as the launcher window needs it: opening an address with the user's default
// handler and finding the user's desktop, data and configuration folders. Callable from any thread.

#include <QString>

namespace platform {

// Opens `address` with the desktop's default handler (`xdg-open` found on PATH), started
// detached and without a shell, so the address reaches the handler as one argument whatever it
// holds. Nothing is waited for. Answers 0, ENOENT when no handler program is installed, or the
// error number of the failed start.
int OpenWithDefaultHandler(const QString& address);

// The user's desktop folder without a trailing separator: what `xdg-user-dir DESKTOP` answers
// when that is an absolute path, else $HOME/Desktop; empty when there is no home either. The
// folder is not created and may not exist.
QString DesktopFolder();

// The user's data folder without a trailing separator: $XDG_DATA_HOME when that is an absolute
// path, else $HOME/.local/share; empty when there is no home either. Not created.
QString DataHomeFolder();

// The user's configuration folder without a trailing separator: $XDG_CONFIG_HOME when that is
// an absolute path, else $HOME/.config; empty when there is no home either. Not created.
QString ConfigHomeFolder();

}  // namespace platform
