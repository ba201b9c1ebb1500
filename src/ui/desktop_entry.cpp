#include "ui/desktop_entry.h"

#include "platform/files.h"
#include "platform/shell.h"
#include "ui/taskbar_dbus.h"

#include <QBuffer>
#include <QPainter>

namespace ui {

namespace {

// A string value of a desktop entry: backslash and control characters escaped, and a leading
// space kept (readers strip the blanks after "=").
QString EscapeValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\\')) {
            out += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else if (c == QLatin1Char('\t')) {
            out += QStringLiteral("\\t");
        } else if (c == QLatin1Char(' ') && i == 0) {
            out += QStringLiteral("\\s");
        } else {
            out += c;
        }
    }
    return out;
}

// One Exec argument, always quoted: inside double quotes only ", `, $ and \ need a backslash,
// and % is doubled so that no field code is expanded. The string escaping of EscapeValue comes
// on top, since readers undo it before they split the command line.
QString QuoteExecArgument(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('%')) {
            out += QStringLiteral("%%");
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// A name that stays inside the desktop folder as one file.
bool IsPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

}  // namespace

QString DesktopEntryText(const QString& target, const QString& linkName, const QString& workFolder,
                         const QString& description) {
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += QStringLiteral("Name=") + EscapeValue(linkName) + QLatin1Char('\n');
    text += QStringLiteral("Comment=") + EscapeValue(description) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + EscapeValue(QuoteExecArgument(target)) + QLatin1Char('\n');
    text += QStringLiteral("Path=") + EscapeValue(workFolder) + QLatin1Char('\n');
    text += QStringLiteral("Icon=") + QLatin1String(LauncherIconName) + QLatin1Char('\n');
    text +=
        QStringLiteral("StartupWMClass=") + QLatin1String(LauncherWindowClass) + QLatin1Char('\n');
    text += QStringLiteral("Terminal=false\n");
    return text;
}

bool WriteDesktopEntry(const QString& target, const QString& linkName, const QString& workFolder,
                       const QString& description) {
    if (!IsPlainFileName(linkName)) {
        return false;
    }
    const QString desktop = platform::DesktopFolder();
    if (desktop.isEmpty() || !platform::FolderExists(desktop)) {
        return false;
    }
    // Desktops start only entries marked executable. The write goes through a temporary file
    // and a rename, so a failed write leaves the old entry or none, never a part.
    return platform::WriteFileAtomically(
               desktop + QLatin1Char('/') + linkName + QStringLiteral(".desktop"),
               DesktopEntryText(target, linkName, workFolder, description).toUtf8(), 0755) == 0;
}

namespace {

// Makes the missing folders of `folder`, parents first; answers whether it exists then.
bool MakeFolders(const QString& folder) {
    if (folder.isEmpty() || platform::FolderExists(folder)) {
        return !folder.isEmpty();
    }
    MakeFolders(platform::FolderOf(folder));
    platform::CreateFolder(folder);
    return platform::FolderExists(folder);
}

}  // namespace

QString LauncherIconPath() {
    const QString data = platform::DataHomeFolder();
    if (data.isEmpty()) {
        return {};
    }
    return data + QStringLiteral("/icons/hicolor/256x256/apps/") + QLatin1String(LauncherIconName) +
           QStringLiteral(".png");
}

QImage LauncherIcon(const QImage& artwork) {
    QImage icon(256, 256, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    if (!artwork.isNull()) {
        const QImage scaled =
            artwork.scaled(icon.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&icon);
        painter.drawImage((icon.width() - scaled.width()) / 2,
                          (icon.height() - scaled.height()) / 2, scaled);
    }
    return icon;
}

void WriteLauncherIcon(const config::Settings& settings, const QImage& artwork) {
    const QString path = LauncherIconPath();
    if (settings.noShortcut || path.isEmpty() || !MakeFolders(platform::FolderOf(path))) {
        return;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (LauncherIcon(artwork).save(&buffer, "PNG")) {
        platform::WriteFileAtomically(path, png);
    }
}

void CreateLauncherShortcut(const config::Settings& settings, const QString& executable) {
    if (settings.noShortcut) {
        return;
    }
    // Only "/" separates here: a backslash is an ordinary character of a POSIX file name.
    const QString folder = executable.left(executable.lastIndexOf(QLatin1Char('/')) + 1);
    if (!WriteDesktopEntry(executable, settings.shortcutName, folder,
                           QString::fromLatin1(ShortcutDescription))) {
        return;
    }
    // The entry under the id the windows and the taskbar progress name, where docks look.
    const QString data = platform::DataHomeFolder();
    const QString applications = data + QStringLiteral("/applications");
    if (!data.isEmpty() && MakeFolders(applications)) {
        platform::WriteFileAtomically(
            applications + QLatin1Char('/') + QLatin1String(LauncherDesktopId),
            DesktopEntryText(executable, settings.shortcutName, folder,
                             QString::fromLatin1(ShortcutDescription))
                .toUtf8(),
            0644);
    }
}

}  // namespace ui
