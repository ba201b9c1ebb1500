#include "engine/run/update_worker.h"

#include "engine/check/check_files.h"
#include "engine/list/data_file.h"
#include "engine/errors.h"
#include "engine/run/signature_step.h"
#include "engine/net/list_transfer.h"
#include "engine/net/retry_policy.h"
#include "engine/run/run_guards.h"
#include "engine/run/stale_temp_files.h"
#include "engine/net/transfer_failure.h"
#include "platform/dialogs.h"
#include "platform/process.h"

#include <curl/curl.h>

#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace engine {

namespace {

// The box text for a list that did not arrive; no entry is current, so it names the address.
QString ListFailureText(const std::string& address, const QString& reason) {
    return QStringLiteral("The update list could not be downloaded from ") +
           QString::fromStdString(address) + QStringLiteral(":\n") + reason;
}

}  // namespace

UpdateWorker::UpdateWorker(bool startSuspended, const DownloadSettings& runSettings,
                                     Taskbar* const* windowTaskbar, std::int64_t* windowStamp)
    : settings(runSettings), taskbar(windowTaskbar), storedStamp(windowStamp) {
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
    if (!settings.launcherPath.isEmpty()) {
        pipeline_.SetLauncherFileName(QFileInfo(settings.launcherPath).fileName());
    }
    if (!startSuspended) {
        Start();
    }
}

UpdateWorker::~UpdateWorker() {
    if (thread_.joinable()) {
        Terminate();
        thread_.join();
    }
    if (handle != nullptr) {
        curl_easy_cleanup(handle);
    }
    curl_global_cleanup();
}

void UpdateWorker::Start() {
    if (started_) {
        return;
    }
    started_ = true;
    thread_ = std::thread([this] {
        Execute();
        finished_.store(true);
        // Wakes a front end that serves calls until the run has finished.
        if (settings.window != nullptr) {
            settings.window->Queue([] {});
        }
    });
}

void UpdateWorker::Terminate() {
    terminated_.store(true);
    stop_.Raise();
}

void UpdateWorker::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void UpdateWorker::Apply() {
    adapter_.Apply();
}

void UpdateWorker::ApplyButtonsNow() {
    settings.window->Synchronize([this] { ApplyButtons(settings, buttonsEnabled); });
}

void UpdateWorker::SetStatus(Text::Id text) {
    SetStatus(text, GetText(settings.texts, text));
}

void UpdateWorker::SetStatus(std::optional<int> tag, const QString& text) {
    observer_.StatusChanged(tag, text);
}

void UpdateWorker::ShowBox(const QString& text, const QString& caption,
                                platform::DialogIcon icon) {
    observer_.BoxToShow(text, caption, icon);
}

void UpdateWorker::Execute() {
    observer_.RunStarted();
    RunOutcome outcome = RunOutcome::Failed;
    try {
        outcome = Run();
    } catch (const EngineError& error) {
        // Both buttons stay disabled and the controls keep their last state.
        ShowBox(error.message(), QStringLiteral("Error"), platform::DialogIcon::Error);
    } catch (const std::exception& error) {
        ShowBox(QString::fromLocal8Bit(error.what()), QStringLiteral("Error"),
                platform::DialogIcon::Error);
    }
    outcome_.store(outcome);
    observer_.RunFinished(outcome);
    if (outcome != RunOutcome::SelfUpdateStarted) {
        SendDownloadFinished();
    }
}

RunOutcome UpdateWorker::Run() {
    handle = curl_easy_init();
    if (handle == nullptr) {
        SetStatus(Text::CouldNotUpdate);
        ShowBox(QStringLiteral("The HTTP transfer could not be set up."),
                QStringLiteral("Unable to download..."), platform::DialogIcon::Error);
        Apply();
        EndSteps();
        return RunOutcome::Failed;
    }

    std::optional<QByteArray> received = TransferList();
    if (!received) {
        EndSteps();
        return RunOutcome::Failed;
    }
    // With a key the signature check reads the bytes after the reader (a shared copy); without
    // one the reader has the list's only copy and parses it where it lies.
    QByteArray signedBytes = settings.listKey.isEmpty() ? QByteArray() : *received;
    UpdateList list = ReadFileList(std::move(*received));
    received.reset();
    // Passes everything when the run has no list key.
    ListSignatureCheck signature(settings, handle, observer_);
    if (!signature.BeforeEntries(signedBytes, list) || !AdmitList(list) ||
        !signature.AfterEntries(list.digests, list.entries, list.selfEntry)) {
        EndSteps();
        return RunOutcome::Failed;
    }
    signedBytes = QByteArray();
    list.digests = ListDigests();  // in the entries now; a million paths need not stay twice
    FileSet& entries = list.entries;
    const File& selfEntry = list.selfEntry;
    // Before anything is written: what a killed run left behind goes.
    SweepStaleTempFiles(ListedFolders(entries, selfEntry, settings.gamePath));
    if (!selfEntry.path.isEmpty()) {
        switch (UpdateLauncher(selfEntry)) {
            case 1:
                // The new launcher takes over; no end step, no end-of-run message.
                return RunOutcome::SelfUpdateStarted;
            case -1:
                EndSteps();
                return RunOutcome::Failed;
            default:
                break;
        }
    }

    std::vector<File> files;
    files.reserve(entries.size());
    while (!entries.empty()) {
        files.push_back(std::move(entries.extract(entries.begin()).value()));
    }
    // Once the run has succeeded every entry is current, so the list's newest stamp is the one
    // applied, whichever entries were fetched.
    const std::int64_t listNewest = list.newestStamp;

    // Stamps below the stored one: the server's went back; the files are checked, not trusted.
    const bool quick = QuickCheckAllowed(settings.fullCheck, *storedStamp, listNewest);
    const bool checked = !Terminated();
    if (checked) {
        files = CheckLocalFiles(std::move(files), quick, *storedStamp);
    }
    if (!checked || Terminated()) {
        EndSteps();  // asked to stop (the window is going): no fetch
        return RunOutcome::Stopped;
    }
    OrderForFetch(files);
    if (!files.empty()) {
        if (const QString busy =
                GameBusyText(settings.gamePath, files, GetText(settings.texts, Text::FileInUse));
            !busy.isEmpty()) {
            FailRun(busy);
            platform::ExitProcess(fetchFailedExitCode);
        }
    }
    const RunOutcome fetched = FetchFiles(files);
    if (fetched == RunOutcome::Failed) {
        platform::ExitProcess(fetchFailedExitCode);
    }
    if (const QString problem =
            StoreAppliedStamp(settings.gamePath, *storedStamp, listNewest, signature.verified());
        !problem.isEmpty()) {
        FailRun(problem);
        platform::ExitProcess(fetchFailedExitCode);
    }
    EndSteps();
    return fetched;
}

std::vector<File> UpdateWorker::CheckLocalFiles(std::vector<File> files, bool quick,
                                                     std::int64_t stamp) {
    PutCriticalFirst(files);
    SetStatus(Text::Checking);
    report.SetTotalMax(static_cast<std::int64_t>(files.size())).SetTotalPosition(0);
    const std::size_t count = files.size();
    observer_.CheckingProgress(0, count);
    Apply();
    CheckResult checked = CheckFiles(std::move(files), quick, stamp, checkerThreadCount,
                                     settings.totalBar, *settings.window, &observer_);
    observer_.CheckingProgress(count, count);
    totalBytes = checked.totalBytes;
    SetStatus(std::nullopt, QString());
    Apply();
    return std::move(checked.files);
}

std::optional<QByteArray> UpdateWorker::TransferList() {
    SetLabelVisible(*settings.window, settings.downloadLabel, true);
    SetLabelVisible(*settings.window, settings.speedLabel, true);
    buttonsEnabled = false;
    ApplyButtonsNow();

    SetStatus(Text::DownloadingList);
    Apply();

    const std::string address = ToUtf8(settings.baseAddress + QStringLiteral("files.xml"));
    ListTransfer transfer(
        handle, settings, report, [this] { Apply(); }, observer_);
    // A list that broke for a network reason, or met a server error, is fetched again whole.
    RetryBudget budget(settings.retryDelays);
    for (;;) {
        const auto [result, status] = transfer.Perform(address);
        if (result == CURLE_OK && IsSuccessStatus(status)) {
            break;
        }
        const bool retryable = IsNetworkFailure(result) || result == CURLE_ABORTED_BY_CALLBACK ||
                               (result == CURLE_OK && IsServerErrorStatus(status));
        if (retryable && WaitToRetry(budget, false)) {
            continue;
        }
        // Any other status carries the server's page (an error, a redirect that was not
        // followed), not the list: reading that page as a list would apply it.
        SetStatus(Text::CouldNotUpdate);
        if (!Terminated()) {
            ShowBox(ListFailureText(address, ListFailureReason(result, settings)),
                    QStringLiteral("Unable to download..."), platform::DialogIcon::Error);
        }
        Apply();
        return std::nullopt;
    }
    SetStatus(std::nullopt, QString());
    report.SetSpeedText(QString());
    SetLabelVisible(*settings.window, settings.downloadLabel, false);
    SetLabelVisible(*settings.window, settings.speedLabel, false);
    QByteArray body = transfer.TakeBody();
    observer_.ListReceived(body.size());
    Apply();
    return body;
}

bool UpdateWorker::AdmitList(const UpdateList& list) {
    for (const QString& name : list.tooLong) {
        ShowBox(TooLongText(name), QString::fromLatin1(TooLongCaption),
                platform::DialogIcon::Warning);
    }
    switch (list.error.kind) {
        case ListError::Kind::None:
            return true;
        case ListError::Kind::NotXml:
        case ListError::Kind::TimestampElement:
            ShowBox(list.error.text, QStringLiteral("Error in XML file!"),
                    platform::DialogIcon::Error);
            return false;
        case ListError::Kind::InvalidDigest:
        case ListError::Kind::InvalidNumber:
            // As any invalid data of a run: the run's guard shows it, and the controls keep
            // their state (no end steps).
            throw EngineError(list.error.text);
    }
    return false;
}

void UpdateWorker::FailRun(const QString& boxText) {
    SetStatus(Text::CouldNotUpdate);
    ShowBox(boxText, QStringLiteral("Error"), platform::DialogIcon::Error);
    Apply();
}

void UpdateWorker::EndSteps() {
    if (handle != nullptr) {
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
    SetLabelVisible(*settings.window, settings.downloadLabel, false);
    SetLabelVisible(*settings.window, settings.speedLabel, false);
    report.SetFileMax(1).SetFilePosition(1).SetTotalMax(1).SetTotalPosition(1);
    report.SetDownloadText(QString()).SetSpeedText(QString());
    observer_.ProgressCleared();
    Apply();
    settings.window->Synchronize([this] {
        if (*taskbar != nullptr) {
            (*taskbar)->SetProgressState(TaskbarState::NoProgress);
        }
    });
    buttonsEnabled = true;
    ApplyButtonsNow();
}

void UpdateWorker::SendDownloadFinished() {
    if (settings.runEnd != nullptr) {
        settings.window->Synchronize([this] { settings.runEnd->RunEnded(); });
    }
}

void OrderForFetch(std::vector<File>& files) {
    MoveToFront(files, [](const File& entry) { return entry.size > SingleFetchThreshold; });
}

std::int64_t NewestStamp(const std::vector<File>& files) {
    const auto newest = std::max_element(files.begin(), files.end(), FileStampLess);
    return newest == files.end() ? 0 : newest->timestamp;
}

}  // namespace engine
