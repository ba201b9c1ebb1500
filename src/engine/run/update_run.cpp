#include "engine/run/update_run.h"

#include "engine/list/data_file.h"
#include "engine/list/file_list.h"
#include "engine/net/fetch_plan.h"
#include "engine/run/check_step.h"
#include "engine/run/end_step.h"
#include "engine/run/fetch_step.h"
#include "engine/run/folder_lock_step.h"
#include "engine/run/list_step.h"
#include "engine/run/run_guards.h"
#include "engine/run/signature_step.h"
#include "engine/run/stale_temp_files.h"
#include "engine/self_update/self_update.h"

#include "platform/error.h"

#include <QCryptographicHash>

#include <exception>

namespace engine {

UpdateRun::UpdateRun(const DownloadSettings& settings, Taskbar* const* taskbar,
                     std::int64_t* storedStamp, FetchStepCall fetch)
    : run_(settings, taskbar), storedStamp_(storedStamp), fetch_(std::move(fetch)) {
    if (!fetch_) {
        fetch_ = [](RunContext& run, std::vector<File>& files, std::int64_t totalBytes) {
            return FetchStep(run, totalBytes).Run(files);
        };
    }
}

RunOutcome UpdateRun::Execute() {
    run_.status.RunStarted();
    RunOutcome outcome = RunOutcome::Failed;
    try {
        outcome = Steps();
    } catch (const platform::Error& error) {
        run_.ShowBox(error.message(), QStringLiteral("Error"), platform::DialogIcon::Error);
    } catch (const std::exception& error) {
        // Out of memory and the like: both buttons stay disabled and the controls keep their
        // last state.
        run_.ShowBox(QString::fromLocal8Bit(error.what()), QStringLiteral("Error"),
                     platform::DialogIcon::Error);
    }
    // Before the front end hears the end: a run it starts next (a full check), or a game it
    // starts, finds the folder free.
    run_.folderLock.Release();
    run_.status.RunFinished(outcome);
    return outcome;
}

RunOutcome UpdateRun::Steps() {
    if (run_.handle == nullptr) {
        run_.SetStatus(Text::CouldNotUpdate);
        run_.ShowBox(QStringLiteral("The HTTP transfer could not be set up."),
                     QStringLiteral("Unable to download..."), platform::DialogIcon::Error);
        run_.Apply();
        EndRun(run_);
        return RunOutcome::Failed;
    }
    // Before anything is swept or written, and before the list is fetched: a second run of the
    // folder changes nothing.
    switch (TakeFolderLock(run_.folderLock, run_.settings.folder, run_.stop,
                           run_.settings.folderBusyPatience)) {
        case FolderLockAnswer::Held:
        case FolderLockAnswer::Unlocked:
            break;
        case FolderLockAnswer::Busy:
            FailRun(run_, GetText(run_.settings.texts, Text::FolderBusy));
            return RunOutcome::FetchFailed;
        case FolderLockAnswer::Stopped:
            EndRun(run_);
            return RunOutcome::Stopped;
    }
    // A fetched file that does not match the list may come from a release switched on the server
    // after the list was read (or a mirror a little behind or ahead): the list is read once more,
    // and when it changed the run goes on with the new one. The first round's boxes wait until
    // that is known.
    QByteArray firstList;
    if (std::optional<RunOutcome> outcome = RunRound(Round::First, firstList)) {
        return *outcome;
    }
    return *RunRound(Round::Again, firstList);
}

std::optional<RunOutcome> UpdateRun::RunRound(Round round, QByteArray& firstList) {
    const DownloadSettings& settings = run_.settings;
    std::optional<QByteArray> received = TransferList(run_);
    if (!received) {
        run_.status.ShowHeldBoxes();
        EndRun(run_);
        return run_.stopped() ? RunOutcome::Stopped : RunOutcome::Failed;
    }
    const QByteArray listDigest = QCryptographicHash::hash(*received, QCryptographicHash::Sha256);
    if (round == Round::First) {
        firstList = listDigest;
    } else if (listDigest == firstList) {
        // The same list: the files did not match it, as the boxes said.
        run_.status.ShowHeldBoxes();
        run_.SetStatus(Text::CouldNotUpdate);
        run_.Apply();
        return RunOutcome::FetchFailed;
    } else {
        run_.status.DropHeldBoxes();
    }
    // With a key the signature check reads the bytes after the reader (a shared copy); without
    // one the reader has the list's only copy and parses it where it lies.
    QByteArray signedBytes = settings.listKey.isEmpty() ? QByteArray() : *received;
    UpdateList list = ReadFileList(std::move(*received));
    received.reset();
    // Passes everything when the run has no list key.
    ListSignatureCheck signature(settings, run_.handle, run_.status);
    if (!signature.BeforeEntries(signedBytes, list)) {
        EndRun(run_);
        return RunOutcome::Failed;
    }
    switch (AdmitList(run_, list)) {
        case ListAdmission::Admitted:
            break;
        case ListAdmission::Refused:
            EndRun(run_);
            return RunOutcome::Failed;
        case ListAdmission::Invalid:
            return RunOutcome::Failed;  // the controls keep their state
    }
    if (!signature.AfterEntries(list.digests, list.entries, list.selfEntry)) {
        EndRun(run_);
        return RunOutcome::Failed;
    }
    signedBytes = QByteArray();
    list.digests = ListDigests();  // in the entries now; a million paths need not stay twice
    FileSet& entries = list.entries;
    const File& selfEntry = list.selfEntry;
    // Before anything is written: what a killed run left behind goes, but for the kept bytes of
    // large files this list still names as they were.
    SweepStaleTempFiles(settings.folder, ListedFolders(entries, selfEntry, settings.gamePath),
                        &entries);
    if (!selfEntry.path.isEmpty()) {
        switch (UpdateLauncher(run_, selfEntry)) {
            case SelfUpdateResult::Replaced:
                // The new launcher takes over; no end step, no end-of-run message.
                return RunOutcome::SelfUpdateStarted;
            case SelfUpdateResult::Failed:
                EndRun(run_);
                return RunOutcome::Failed;
            case SelfUpdateResult::Current:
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
    const bool quick = QuickCheckAllowed(settings.fullCheck, *storedStamp_, listNewest);
    if (!run_.stopped()) {
        CheckResult checked = CheckLocalFiles(run_, std::move(files), quick, *storedStamp_);
        files = std::move(checked.files);
        totalBytes_ = checked.totalBytes;
    }
    if (run_.stopped()) {
        EndRun(run_);  // asked to stop (the window is going): no fetch
        return RunOutcome::Stopped;
    }
    OrderForFetch(files);
    if (!files.empty()) {
        if (GameIsBusy(settings.folder, settings.gamePath, files)) {
            FailRun(run_, GetText(settings.texts, Text::FileInUse));
            return RunOutcome::FetchFailed;
        }
    }
    if (round == Round::First) {
        run_.status.HoldBoxes();
    }
    run_.fetchMismatched = false;
    const RunOutcome fetched = fetch_(run_, files, totalBytes_);
    if (fetched == RunOutcome::Failed && run_.fetchMismatched && round == Round::First &&
        !run_.stopped()) {
        return std::nullopt;
    }
    run_.status.ShowHeldBoxes();
    if (fetched == RunOutcome::Failed && run_.stopped()) {
        EndRun(run_);
        return RunOutcome::Stopped;
    }
    if (fetched == RunOutcome::Failed) {
        return RunOutcome::FetchFailed;  // the box has been shown; the front end ends
    }
    if (const std::optional<QString> problem = StoreAppliedStamp(
            settings.folder, settings.gamePath, *storedStamp_, listNewest, signature.verified())) {
        FailRun(run_, *problem);
        return RunOutcome::FetchFailed;
    }
    EndRun(run_);
    return fetched;
}

void OrderForFetch(std::vector<File>& files) {
    MoveToFront(files, [](const File& entry) { return entry.size > SingleFetchThreshold; });
}

}  // namespace engine
