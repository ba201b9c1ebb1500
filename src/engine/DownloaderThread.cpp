/*
 * Carries one update run from the file list to an up-to-date folder on a worker thread. Start
 * launches the thread, Execute turns exceptions into message boxes, and Run takes the steps in
 * order: transfer the list, check its signature around the parsing, update the launcher, check the
 * files, fetch what is left and store the new stamp. Progress is collected in report and shown by
 * Apply on the window thread. Run's early returns pass through EndSteps, which resets the
 * controls, except when a new launcher takes over.
 */
#include "engine/DownloaderThread.h"

#include "engine/check_files.h"
#include "engine/data_file.h"
#include "engine/errors.h"
#include "engine/list_signature.h"
#include "engine/run_guards.h"
#include "engine/stale_temp_files.h"
#include "platform/dialogs.h"
#include "platform/process.h"

#include <curl/curl.h>

#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace engine {

TDownloaderThread::TDownloaderThread(bool createSuspended, const DownloadSettings& settings,
                                     Taskbar* const* taskbar, std::int64_t* storedStamp)
    : settings(settings), taskbar(taskbar), storedStamp(storedStamp) {
    if (!settings.baseAddress.endsWith(QLatin1Char('/'))) {
        platform::ShowMessage(
            QStringLiteral("Address is not ending with \"/\"! (Did you use Packsmith?)"),
            QStringLiteral("Error"), platform::DialogIcon::Error);
        platform::ExitProcess(1);
    }
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        platform::ShowMessage(QStringLiteral("The HTTP library could not be initialised."),
                              QStringLiteral("Error"), platform::DialogIcon::Error);
        platform::ExitProcess(1);
    }
    counterFrequency = PerformanceFrequency;
    if (!settings.launcherPath.isEmpty()) {
        pipeline_.SetLauncherFileName(QFileInfo(settings.launcherPath).fileName());
    }
    // Comes last because the new thread may use the members set above at once.
    if (!createSuspended) {
        Start();
    }
}

TDownloaderThread::~TDownloaderThread() {
    // A std::thread destroyed while still joinable ends the program, so the run is stopped and
    // joined first. After that the worker no longer uses the handle, which is freed before the
    // library's global cleanup.
    if (thread_.joinable()) {
        Terminate();
        thread_.join();
    }
    if (handle != nullptr) {
        curl_easy_cleanup(handle);
    }
    curl_global_cleanup();
}

void TDownloaderThread::Start() {
    if (started_) {
        return;
    }
    // Not reset after the run, so one object serves one run.
    started_ = true;
    thread_ = std::thread([this] {
        Execute();
        // Set before the wake-up call is queued, so a front end that wakes finds Finished() true.
        finished_.store(true);
        // Wakes a front end that serves calls until the run has finished.
        if (settings.window != nullptr) {
            settings.window->Queue([] {});
        }
    });
}

void TDownloaderThread::Terminate() {
    // The flag goes up before the signal, so a wait that the signal cuts short finds Terminated()
    // true.
    terminated_.store(true);
    stop_.Raise();
}

void TDownloaderThread::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TDownloaderThread::Apply() {
    // The worker waits here while the window thread reads report, so report needs no lock.
    // *taskbar is read inside the call to get the pointer the window holds at that moment.
    settings.window->Synchronize([this] { ApplyReport(report, settings, *taskbar); });
}

void TDownloaderThread::ApplyButtonsNow() {
    settings.window->Synchronize([this] { ApplyButtons(settings, buttonsEnabled); });
}

void TDownloaderThread::SetStatus(int tag, int textIndex) {
    if (settings.statusLabel != nullptr) {
        settings.statusLabel->SetTag(tag);
    }
    report.SetStatusText(GetText(settings.texts, textIndex));
}

void TDownloaderThread::Execute() {
    try {
        Run();
    } catch (const EngineError& error) {
        // Both buttons stay disabled and the controls keep their last state.
        platform::ShowMessage(error.message(), QStringLiteral("Error"),
                              platform::DialogIcon::Error);
    } catch (const std::exception& error) {
        platform::ShowMessage(QString::fromLocal8Bit(error.what()), QStringLiteral("Error"),
                              platform::DialogIcon::Error);
    }
    // Reached after a caught exception too, so the main window also hears of runs that failed that
    // way.
    if (!launcherReplaced) {
        SendDownloadFinished();
    }
}

void TDownloaderThread::Run() {
    handle = curl_easy_init();
    if (handle == nullptr) {
        SetStatus(3, 3);
        platform::ShowMessage(QStringLiteral("The HTTP transfer could not be set up."),
                              QStringLiteral("Unable to download..."), platform::DialogIcon::Error);
        Apply();
        EndSteps();
        return;
    }
    if (!TransferList()) {
        EndSteps();
        return;
    }

    FileSet entries;
    File selfEntry;
    // The list's only copy from here on, handed to the reader to parse where it lies.
    QByteArray body = received ? std::move(*received) : QByteArray();
    received.reset();
    ListSignatureCheck signature(*this);  // passes everything when the run has no list key
    // The order matters: BeforeEntries needs the body before it is moved into the parser, and
    // AfterEntries needs the parsed entries.
    if (!signature.BeforeEntries(body) || !ParseFileList(std::move(body), entries, selfEntry) ||
        !signature.AfterEntries(entries, selfEntry)) {
        EndSteps();
        return;
    }
    // Before anything is written: what a killed run left behind goes.
    SweepStaleTempFiles(ListedFolders(entries, selfEntry, settings.gamePath));
    if (!selfEntry.path.isEmpty()) {
        switch (UpdateLauncher(selfEntry)) {
            case 1:
                return;  // the new launcher takes over; no end step, no end-of-run message
            case -1:
                EndSteps();
                return;
            default:
                break;
        }
    }

    std::vector<File> files;
    files.reserve(entries.size());
    while (!entries.empty()) {
        // Set elements are const, so each node is extracted to let its entry be moved out instead
        // of copied.
        files.push_back(std::move(entries.extract(entries.begin()).value()));
    }
    // Once the run has succeeded every entry is current, so the list's newest stamp is the one
    // applied, whichever entries were fetched.
    const std::int64_t listNewest = NewestStamp(files);

    // Stamps below the stored one: the server's went back; the files are checked, not trusted.
    const bool quick = QuickCheckAllowed(settings.fullCheck, *storedStamp, listNewest);
    const bool checked = !Terminated();
    CheckFiles(*this, files, quick, *storedStamp);
    if (!checked || Terminated()) {
        EndSteps();  // asked to stop (the window is going): no fetch
        return;
    }
    OrderForFetch(files);
    // GameIsIdle is asked only when something is left to fetch; a false answer ends the process
    // without EndSteps.
    if (!files.empty() && !GameIsIdle(*this, files)) {
        platform::ExitProcess(fetchFailedExitCode);
    }
    // The || skips StoreAppliedStamp when the fetch has failed, so that run does not record the
    // list's stamp as applied.
    if (!FetchFiles(files) || !StoreAppliedStamp(*this, listNewest, signature.verified())) {
        platform::ExitProcess(fetchFailedExitCode);
    }
    EndSteps();
}

void TDownloaderThread::EndSteps() {
    if (handle != nullptr) {
        curl_easy_cleanup(handle);
        // Null keeps the destructor from freeing the handle a second time.
        handle = nullptr;
    }
    SetLabelVisible(*settings.window, settings.downloadLabel, false);
    SetLabelVisible(*settings.window, settings.speedLabel, false);
    report.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
    report.SetDownloadText(QString()).SetSpeedText(QString());
    Apply();
    settings.window->Synchronize([this] {
        if (*taskbar != nullptr) {
            (*taskbar)->SetProgressState(TaskbarState::NoProgress);
        }
    });
    buttonsEnabled = true;
    ApplyButtonsNow();
}

void TDownloaderThread::SendDownloadFinished() {
    if (settings.mainWindow != nullptr) {
        settings.window->Synchronize([this] { settings.mainWindow->WMDownloadFinished(); });
    }
}

void OrderForFetch(std::vector<File>& files) {
    const auto large = [](const File& entry) { return entry.size > SingleFetchThreshold; };
    std::size_t i = 0;
    while (i < files.size() && large(files[i])) {
        ++i;
    }
    // Here i is the first slot not holding a large entry, and each large one found later is
    // swapped into it. Sizes of 1, 20, 2, 30 and 0 MiB become 20, 30, 2, 1, 0: large entries keep
    // their order, small ones may not, and a final entry of size 0 is never moved.
    for (std::size_t j = i + 1; j < files.size(); ++j) {
        if (large(files[j])) {
            std::swap(files[i], files[j]);
            ++i;
        }
    }
}

std::int64_t NewestStamp(const std::vector<File>& files) {
    const auto newest = std::max_element(files.begin(), files.end(), FileStampLess);
    return newest == files.end() ? 0 : newest->timestamp;
}

}  // namespace engine
