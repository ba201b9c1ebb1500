#pragma once
// What the window hands the update worker for one run. A plain record, copied into the worker;
// the controls and the text list stay the window's and must outlive the run.

#include "engine/net/retry_policy.h"
#include "engine/report/texts.h"
#include "engine/report/window_ports.h"

#include <QString>

#include <chrono>
#include <cstdint>

namespace engine {

class StopSignal;
class RateLimit;

class RunObserver;

// What the run does with the list's entry for the launcher itself (its `self` element).
enum class SelfUpdateMode {
    // The launcher: a differing entry replaces the running executable, which starts the new one
    // and ends its run there.
    ReplaceAndRestart,
    // A front end that is not the launcher (brelmar-update): the entry names the launcher's file
    // in the folder, brought up to date like any file; the run goes on.
    AsFile,
};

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
    // Every transfer fails when its connection is not made within connectTimeoutSeconds, or
    // when it carries fewer than lowSpeedBytesPerSecond for lowSpeedSeconds in a row, so a
    // stalled server ends the run instead of holding it for ever.
    long connectTimeoutSeconds = 30;
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 60;
    // ... and when any span of averageRateSeconds carries fewer than minAverageBytesPerSecond
    // on average (rate_guard.h): a trickle cannot hold a run for ever either. 0: no such rule.
    long minAverageBytesPerSecond = 1024;
    long averageRateSeconds = 60;
    // The update list is held in memory: a longer one fails its transfer (list_transfer.h).
    std::int64_t listSizeLimit = std::int64_t{256} << 20;
    // A transfer that fails for a network reason is tried again after each of these delays in
    // turn (retry_policy.h); empty: never again.
    RetryDelays retryDelays = DefaultRetryDelays();
    // Large files (above SingleFetchThreshold) fetched at once, each over a connection of its
    // own (concurrent_fetch.h); 1: one after another on the run's handle.
    int connections = 4;
    // Threads that check the local files; 0: one per logical processor.
    int checkingThreads = 0;
    // Where the worker's control changes run, and who hears that a run has ended. Not owned.
    WindowThread* window = nullptr;
    RunEndListener* runEnd = nullptr;
    // A front end that draws some events of the run itself hears every event here, after the
    // report adapter has applied it to the controls (run_observer.h). Not owned; may be null.
    RunObserver* observer = nullptr;
    // The player's limit on the bytes the whole run receives a second, over every transfer
    // together (rate_limit.h); 0: no limit. The worker makes the run's one RateLimit from it
    // and sets rateLimit, which every transfer of the run pays. Not owned; may be null.
    std::int64_t limitBytesPerSecond = 0;
    RateLimit* rateLimit = nullptr;
    // The run's stop; the worker sets it. Every transfer of the run ends soon after it is
    // raised (rate_guard.h). Not owned; may be null.
    const StopSignal* stop = nullptr;
    SelfUpdateMode selfUpdateMode = SelfUpdateMode::ReplaceAndRestart;
    // The client folder: the list's paths, the game path and data.dat lie in it, whatever the
    // process's current folder. Empty: the current folder.
    QString folder;
    // How long a run waits for another run of the same folder to end before it gives up with
    // its box (Text::FolderBusy); see run/folder_lock_step.h.
    std::chrono::milliseconds folderBusyPatience{5000};
    // The running launcher's executable; empty: this process's own. Tests name a stand-in.
    QString launcherPath;
    // The publisher's public key ("ed25519:" and base64, see list_signature.h). When set, a list
    // is trusted only with a valid signature, and fetched files must match its SHA-256 digests.
    // Empty: lists are read unsigned.
    QString listKey;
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
