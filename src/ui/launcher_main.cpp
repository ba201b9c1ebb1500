#include "ui/launcher_main.h"

#include "config/window_images.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "ui/desktop_entry.h"
#include "ui/main_window.h"
#include "ui/news_view.h"
#include "ui/preview.h"
#include "ui/qt_dialogs.h"
#include "ui/taskbar_dbus.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>

#include <cstdio>
#include <cstring>

namespace ui {

namespace {

bool PlatformChosen(int argc, char** argv) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return true;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return true;
        }
    }
    return false;
}

// The live preview once the window is composed and the news page is drawn, or after five
// seconds, whichever comes first.
int WriteScreenshot(const QString& path) {
    WaitUntil(
        [] {
            return ControlsWindow != nullptr && ControlsWindow->newsView &&
                   ControlsWindow->newsView->Painted();
        },
        std::chrono::seconds(5));
    if (ControlsWindow == nullptr || ArtworkWindow == nullptr) {
        return 1;
    }
    const QImage artwork = ArtworkWindow->pack.Image(config::ArtworkImageId);
    if (!WriteLivePreview(*ControlsWindow, artwork, path)) {
        std::fprintf(stderr, "brelmar-launcher: cannot write %s\n", path.toUtf8().constData());
        return 1;
    }
    return 0;
}

}  // namespace

int LauncherMain(int argc, char** argv) {
    QString screenshot;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            // Named from the folder it was started in, before the launcher moves to its own.
            screenshot = QFileInfo(QString::fromLocal8Bit(argv[++i])).absoluteFilePath();
        }
    }
    if (!PlatformChosen(argc, argv) && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    PrepareWebEngine();

    QApplication app(argc, argv);
    // The windows' class, which the desktop entries' StartupWMClass names.
    QApplication::setApplicationName(QString::fromLatin1(LauncherWindowClass));
    QGuiApplication::setDesktopFileName(
        QString::fromLatin1(LauncherDesktopId).chopped(int(std::strlen(".desktop"))));
    QtDialogService boxes;
    platform::ScopedDialogService boxScope(boxes);
    // The update list's paths, data.dat and the game start resolve against the launcher's
    // folder, whatever folder it was started from.
    platform::SetCurrentFolder(platform::FolderOf(platform::ResourceFilePath()));

    int code = 0;
    try {
        CreateLauncherWindows();
        code = screenshot.isEmpty() ? app.exec() : WriteScreenshot(screenshot);
    } catch (const std::exception& error) {
        ShowErrorBox(error);
    }
    DestroyLauncherWindows();
    return code;
}

}  // namespace ui
