#pragma once
// The desktop entry that starts the launcher, and the launcher's icon drawn from the artwork.
// Window thread (nothing here touches a widget; any thread is fine in tests).

#include "config/settings.h"

#include <QImage>
#include <QString>

namespace ui {

// The shortcut's description.
inline constexpr char ShortcutDescription[] = "Play Brelmar";

// Writes the desktop entry "<desktop folder>/<linkName>.desktop" that starts `target` in
// `workFolder`, with `target` as its icon source and `description` as its comment; an existing
// entry of that name is replaced in one step. Nothing is written for an empty linkName or one
// that is not a plain file name (holds "/", "\" or a NUL, or is "." or ".."). A missing
// desktop folder or a failed write is not reported and leaves no entry behind.
// Answers whether the entry was written.
bool WriteDesktopEntry(const QString& target, const QString& linkName, const QString& workFolder,
                       const QString& description);

// The launcher's icon in the user's icon theme folder and the id of its applications entry
// (what the taskbar progress signal and the window's desktop file name say).
inline constexpr char LauncherIconName[] = "brelmar-launcher";
inline constexpr char LauncherWindowClass[] = "Brelmar";  // the windows' WM_CLASS class
// "<data home>/icons/hicolor/256x256/apps/brelmar-launcher.png"; empty without a home.
QString LauncherIconPath();
// The icon drawn from the artwork: 256 x 256, the artwork scaled to fit and centred, the rest
// transparent.
QImage LauncherIcon(const QImage& artwork);

// The start's shortcut step: unless `settings.noShortcut`, the desktop entry named
// `settings.shortcutName` for the launcher at `executable`, working in its folder, described
// "Play Brelmar"; once it is written, the same entry as the applications entry
// "<data home>/applications/brelmar-launcher.desktop", which docks attach the taskbar progress
// to. Failures are not reported.
void CreateLauncherShortcut(const config::Settings& settings, const QString& executable);
// Unless `settings.noShortcut`, writes LauncherIcon(artwork) as a PNG at LauncherIconPath()
// (folders made as needed, replaced in one step). Failures are not reported.
void WriteLauncherIcon(const config::Settings& settings, const QImage& artwork);

// The text of the desktop entry WriteDesktopEntry writes: the values escaped as the Desktop
// Entry format wants them, and Exec quoting `target` so that no character of the path splits
// it, expands or starts anything else; the launcher's icon by its name and the windows' class.
QString DesktopEntryText(const QString& target, const QString& linkName, const QString& workFolder,
                         const QString& description);

}  // namespace ui
