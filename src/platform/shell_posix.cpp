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

}  // namespace

QString DesktopFolder() {
    const QString answer = AskXdgUserDir();
    if (answer.startsWith(QLatin1Char('/'))) {
        return WithoutTrailingSlash(answer);
    }
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        return {};
    }
    return WithoutTrailingSlash(home) + QStringLiteral("/Desktop");
}

QString DataHomeFolder() {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.startsWith(QLatin1Char('/'))) {
        return WithoutTrailingSlash(data);
    }
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        return {};
    }
    return WithoutTrailingSlash(home) + QStringLiteral("/.local/share");
}

}  // namespace platform
