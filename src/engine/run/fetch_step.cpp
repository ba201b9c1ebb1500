#include "engine/run/fetch_step.h"

#include "engine/list/entry_path.h"
#include "engine/net/bulk_transfer.h"
#include "engine/net/concurrent_fetch.h"
#include "engine/net/fetch_plan.h"
#include "engine/net/retry_policy.h"
#include "engine/net/single_transfer.h"
#include "engine/net/stream_transfer.h"
#include "engine/net/transfer_failure.h"
#include "engine/pipeline/kept_stream.h"
#include "engine/run/free_space.h"
#include "platform/dialogs.h"
#include "platform/files.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

namespace engine {

namespace {

const QString UnableCaption = QStringLiteral("Unable to download...");

// Every folder that `path` lies in, outermost first ("Data\Maps\x.bin": Data, Data\Maps).
void AddFoldersOf(const QString& path, std::set<QString>& folders) {
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (IsPathSeparator(path[i]) && i > 0) {
            folders.insert(path.left(i));
        }
    }
}

// Makes `folder` unless a folder is there; answers 0 or the error number.
int EnsureFolder(const QString& folder) {
    if (platform::FolderExists(folder)) {
        return 0;
    }
    return platform::CreateFolder(folder);
}

}  // namespace

bool CreateEntryFolders(RunContext& run, const std::vector<File>& files) {
    std::set<QString> folders;  // a folder sorts before the folders inside it
    for (const File& entry : files) {
        AddFoldersOf(entry.path, folders);
    }
    const QString& root = run.settings.folder;
    std::set<QString> made;
    for (const QString& folder : folders) {
        if (platform::FolderExists(InFolder(root, folder))) {
            continue;
        }
        if (const int error = platform::CreateFolder(InFolder(root, folder)); error != 0) {
            run.ShowBox(folder, QString::number(error));
            // The files inside could not be written: the step ends here.
            return false;
        }
        made.insert(platform::FolderOf(folder));
    }
    // A new folder's name must outlast a power loss as the files renamed into it do.
    for (const QString& parent : made) {
        if (const int error = platform::SyncFolder(InFolder(root, parent)); error != 0) {
            run.ShowBox(parent, QString::number(error));
            return false;
        }
    }
    return true;
}

RunOutcome FetchStep::Run(std::vector<File>& files) {
    // The verification leaves only entries to fetch; one that is settled anyway would be asked
    // for in a batch but skipped by the pipeline, which would then read its neighbour's stream.
    if (!files.empty()) {
        std::erase_if(files, [](const File& entry) { return entry.settled; });
        if (files.size() == 1) {
            files.clear();
        }
    }
    if (!CreateEntryFolders(run_, files)) {
        run_.SetStatus(Text::CouldNotUpdate);
        run_.Apply();
        return RunOutcome::Failed;
    }
    if (files.empty()) {
        run_.SetStatus(Text::NothingToFetch);
        run_.Apply();
        return RunOutcome::NothingToFetch;
    }
    if (const std::optional<QString> shortfall =
            CheckFreeSpace(files, run_.settings.folder, run_.settings.texts)) {
        run_.ShowBox(*shortfall, UnableCaption, platform::DialogIcon::Error);
        run_.SetStatus(Text::CouldNotUpdate);
        run_.Apply();
        return RunOutcome::Failed;
    }

    std::set<QString> gameFolders;
    AddFoldersOf(run_.settings.gamePath, gameFolders);
    for (const QString& folder : gameFolders) {
        if (EnsureFolder(InFolder(run_.settings.folder, folder)) != 0) {
            run_.ShowBox(QStringLiteral("Nie utworzono dla run_custom"), QString(),
                         platform::DialogIcon::Error);
            break;
        }
    }

    run_.SetTaskbarState(TaskbarState::Normal);
    run_.pipeline.Start(files, 0, totalBytes_);
    run_.report.SetTotalPosition(0).SetTotalMax(totalBytes_);
    run_.Apply();

    const bool done =
        run_.settings.connections > 1 ? FetchAtOnce(files) : FetchSingly() && FetchInBulk(files);
    if (!done) {
        return RunOutcome::Failed;
    }
    run_.SetStatus(Text::UpToDate);
    run_.Apply();
    return RunOutcome::UpToDate;
}

// Entries above the threshold, each by a GET of its own on a handle of its own. A transfer that
// breaks for a network reason is tried again; one that broke inside the entry's stream asks
// for the rest only (Range), so the bytes go on into the same decompression and digest.
bool FetchStep::FetchSingly() {
    while (IsSingleFetch(run_.pipeline.current())) {
        const std::size_t index = run_.pipeline.currentIndex();
        const QString path = run_.pipeline.current().path;
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> single(curl_easy_init(),
                                                                         &curl_easy_cleanup);
        if (single == nullptr) {
            return FailFetch(path);
        }
        SingleFileTransfer transfer(single.get(), run_.pipeline, run_.settings, run_.RetryWaiter());
        KeptStream kept(run_.settings.folder, run_.pipeline.current());
        transfer.KeepStreamIn(&kept);
        QStringList cut;
        const std::string entryAddress = SingleFetchAddress(run_.settings.baseAddress, path, cut);
        WarnTooLong(run_.status, cut);
        switch (transfer.Run(index, entryAddress)) {
            case SingleFileTransfer::Outcome::DigestMismatch:
                return FailOnMismatch();
            case SingleFileTransfer::Outcome::Failed:
                return FailFetch(transfer.FailureText(path));
            case SingleFileTransfer::Outcome::Delivered:
                break;
        }
    }
    return true;
}

// The other entries in batches, POSTed to download.php on the run's shared handle
// (bulk_transfer.h).
bool FetchStep::FetchInBulk(std::vector<File>& files) {
    BulkTransfer transfer(run_.handle, run_.pipeline, run_.settings, run_.status,
                          run_.RetryWaiter());
    switch (transfer.Run(files)) {
        case BulkTransfer::Outcome::Delivered:
            return true;
        case BulkTransfer::Outcome::DigestMismatch:
            return FailOnMismatch();
        case BulkTransfer::Outcome::Failed:
            break;
    }
    return FailFetch(transfer.FailureText());
}

bool FetchStep::FailFetch(const QString& boxText) {
    run_.pipeline.Abandon();
    run_.SetStatus(Text::CouldNotUpdate);
    // A run asked to stop (the window is going) ends without a box.
    if (!run_.stopped()) {
        run_.ShowBox(boxText, UnableCaption, platform::DialogIcon::Error);
    }
    run_.Apply();
    return false;
}

// The pipeline has shown its "Hashes mismatch!" box; the target kept its old content.
bool FetchStep::FailOnMismatch() {
    run_.fetchMismatched = true;
    run_.pipeline.Abandon();
    run_.SetStatus(Text::CouldNotUpdate);
    run_.Apply();
    return false;
}

// Every entry from the pipeline's current one on, side by side (concurrent_fetch.h): the large
// ones by a request each, the others in bulk requests beside them. The run's pipeline counts
// the bytes the transfers brought as its own.
bool FetchStep::FetchAtOnce(std::vector<File>& files) {
    const std::size_t end = files.size() - 1;
    ConcurrentFetch fetch(run_.settings, run_.status, run_.stop, run_.executor);
    const ConcurrentFetch::Result result =
        fetch.Run(files, PlanTransfers(files, run_.pipeline.currentIndex()),
                  run_.pipeline.receivedBytes(), totalBytes_);
    switch (result.outcome) {
        case ConcurrentFetch::Outcome::Delivered:
            run_.pipeline.ContinueAt(end, result.bytes);
            return true;
        case ConcurrentFetch::Outcome::DigestMismatch:
            return FailOnMismatch();
        case ConcurrentFetch::Outcome::Failed:
            break;
    }
    return FailFetch(result.failureText);
}

}  // namespace engine
