#include "platform/shell.h"

#include "platform/process.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

namespace platform {

int OpenWithDefaultHandler(const QString& address) {
    const QString handler = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (handler.isEmpty()) {
        return ENOENT;
    }
    return StartDetached(handler, {address}, QString());
}

namespace {

// The answer of `xdg-user-dir DESKTOP`, or empty when the tool is missing or says nothing
// useful. The tool reads the user's own user-dirs.dirs, which may name any folder.
QString AskXdgUserDir() {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-user-dir"));
    if (tool.isEmpty()) {
        return {};
    }
    QProcess process;
    process.setProgram(tool);
    process.setArguments({QStringLiteral("DESKTOP")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    QString answer = QString::fromUtf8(process.readAllStandardOutput());
    while (answer.endsWith(QLatin1Char('\n')) || answer.endsWith(QLatin1Char('\r'))) {
        answer.chop(1);
    }
    return answer;
}

QString WithoutTrailingSlash(QString folder) {
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    return folder;
}

// `chosen` when it is an absolute path, else `underHome` in $HOME; empty without a home. No
// trailing separator.
QString ChosenOrUnderHome(const QString& chosen, const QString& underHome) {
    if (chosen.startsWith(QLatin1Char('/'))) {
        return WithoutTrailingSlash(chosen);
    }
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        return {};
    }
    return WithoutTrailingSlash(home) + underHome;
}

}  // namespace

QString DesktopFolder() {
    return ChosenOrUnderHome(AskXdgUserDir(), QStringLiteral("/Desktop"));
}

QString DataHomeFolder() {
    return ChosenOrUnderHome(qEnvironmentVariable("XDG_DATA_HOME"),
                             QStringLiteral("/.local/share"));
}

QString ConfigHomeFolder() {
    return ChosenOrUnderHome(qEnvironmentVariable("XDG_CONFIG_HOME"), QStringLiteral("/.config"));
}

}  // namespace platform
