#pragma once
// What the window hands the update worker for one run. A plain record, copied into the worker;
// the controls and the text list stay the window's and must outlive the run.

#include "engine/texts.h"
#include "engine/window_ports.h"

#include <QString>

namespace engine {

struct DownloadSettings {
    QString baseAddress;  // the server's base address; must end with "/"
    QString gamePath;     // the game client's executable, relative; its folder holds data.dat
    bool fullCheck = false;
    Label* statusLabel = nullptr;
    Label* percentLabel = nullptr;
    Label* downloadLabel = nullptr;
    Label* speedLabel = nullptr;
    Bar* fileBar = nullptr;
    Bar* totalBar = nullptr;
    Button* startButton = nullptr;
    Button* checkButton = nullptr;
    TextList* texts = nullptr;
    bool skipPeerVerify = false;  // only for tests against a server without a real certificate
    bool skipHostVerify = false;
    // Where the worker's control changes run, and who hears that a run has ended. Not owned.
    WindowThread* window = nullptr;
    MainWindow* mainWindow = nullptr;
};

// Fills the control fields of `settings` from a front end's window object that names its
// controls status, percent, download, speed, fileBar, totalBar, startButton, checkButton and
// its window thread queue.
template <class Window>
void WireControls(DownloadSettings& settings, Window& window) {
    settings.statusLabel = &window.status;
    settings.percentLabel = &window.percent;
    settings.downloadLabel = &window.download;
    settings.speedLabel = &window.speed;
    settings.fileBar = &window.fileBar;
    settings.totalBar = &window.totalBar;
    settings.startButton = &window.startButton;
    settings.checkButton = &window.checkButton;
    settings.window = &window.queue;
}

}  // namespace engine
