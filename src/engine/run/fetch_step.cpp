#include "engine/run/fetch_step.h"

#include "engine/list/entry_path.h"
#include "engine/net/concurrent_fetch.h"
#include "engine/net/fetch_plan.h"
#include "engine/net/retry_policy.h"
#include "engine/net/single_transfer.h"
#include "engine/net/stream_transfer.h"
#include "engine/net/transfer_failure.h"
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

// The box of a bulk request that failed: a transfer failure (a status, a transport error) names
// the entry that waits and the reason; a text answer of the script is shown as the script gave
// it, with the hint after a "Missing" answer.
QString BulkFailure(const QString& waiting, const TransferEnd& end, const QString& serverReply,
                    const QString& hint) {
    if (!DescribeTransferEnd(end).isEmpty() || serverReply.isEmpty()) {
        return WithReason(waiting, end);
    }
    return BulkFailureText(serverReply, hint);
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
        std::erase_if(files,
                      [](const File& entry) { return entry.size == 0 && !entry.path.isEmpty(); });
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

    const bool done = FetchSingly(files) && FetchInBulk(files);
    return done ? RunOutcome::UpToDate : RunOutcome::Failed;
}

// Entries above the threshold, each by a GET of its own on a handle of its own. A transfer that
// breaks for a network reason is tried again; one that broke inside the entry's stream asks
// for the rest only (Range), so the bytes go on into the same decompression and digest.
// With more than one connection they go side by side (concurrent_fetch_step.cpp).
bool FetchStep::FetchSingly(std::vector<File>& files) {
    if (run_.settings.connections > 1) {
        return FetchAtOnce(files);
    }
    while (IsSingleFetch(run_.pipeline.current())) {
        const std::size_t index = run_.pipeline.currentIndex();
        const QString path = run_.pipeline.current().path;
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> single(curl_easy_init(),
                                                                         &curl_easy_cleanup);
        if (single == nullptr) {
            return FailFetch(path);
        }
        SingleFileTransfer transfer(single.get(), run_.pipeline, run_.settings, run_.RetryWaiter());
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

// The other entries in batches, POSTed to download.php on the run's shared handle. A batch
// whose reply stops short (a text answer, or an end before every entry arrived) is asked
// again once from the entry that waits; one that breaks for a network reason is asked again,
// after a delay, from the entry that waits, which starts afresh.
bool FetchStep::FetchInBulk(std::vector<File>& files) {
    QStringList tooLong;
    const std::string address =
        ToUtf8(run_.settings.baseAddress + QStringLiteral("download.php"), tooLong);
    WarnTooLong(run_.status, tooLong);
    curl_easy_reset(run_.handle);
    curl_easy_setopt(run_.handle, CURLOPT_POST, 1L);
    curl_easy_setopt(run_.handle, CURLOPT_URL, address.c_str());

    std::optional<std::size_t> lastAskedAgain;
    RetryBudget budget(run_.settings.retryDelays);
    QString serverReply;  // the latest text answer of the script
    const QString hint = GetText(run_.settings.texts, Text::CaseHint);
    std::size_t i = run_.pipeline.currentIndex();
    while (i < files.size() - 1) {
        const Batch batch = NextBatch(files, i);
        QStringList cut;
        const std::string body = BulkRequestBody(files, batch, cut);
        WarnTooLong(run_.status, cut);
        StreamTransfer transfer(run_.handle, run_.pipeline);
        SetStreamOptions(run_.handle, transfer, run_.settings);
        curl_easy_setopt(run_.handle, CURLOPT_POSTFIELDS, body.c_str());
        run_.pipeline.BeginBulkReply();
        int result = transfer.Perform().result;
        // A reply that brought exactly the streams its batch declares leaves its last entries
        // decoding while the next batch is asked for: that reply goes on where this one ended.
        // Anything else still decoding is handed on now, and a stop it brings counts as the
        // receiver's, as it would have during the transfer.
        const bool mayGoOn =
            result == CURLE_OK && transfer.Succeeded(result) && batch.end < files.size() - 1;
        const ReplyAnswer answer =
            run_.pipeline.EndBulkReply(mayGoOn ? std::optional(batch.end) : std::nullopt);
        if (answer.stopped()) {
            result = CURLE_WRITE_ERROR;
        }
        // The box of a stop comes after the files finished before it are in place; when they
        // cannot be, the commit's box is the one shown.
        if (answer.box && run_.pipeline.CommitFinished()) {
            run_.pipeline.ShowBox(*answer.box);
        }
        if (answer.reason == ReplyReason::TextAnswer) {
            serverReply = answer.text;
        }
        if (answer.digestMismatch) {
            return FailOnMismatch();
        }
        const QString& waiting = files[answer.waiting].path;
        // The files of the reply go in place while the next batch is asked for; the fetch's
        // last file waits for them (StreamPipeline), before data.dat is written.
        if (!run_.pipeline.StartCommit()) {
            return FailFetch(WithReason(waiting, transfer.end()));
        }
        if (answer.reason == ReplyReason::GoesOn) {
            // The stream ends decide when the entries are handed on; a late refusal stops a
            // later reply and is judged there, from the entry it stopped at.
            budget.Reset();
            i = batch.end;
            continue;
        }
        const bool transferOk = transfer.Succeeded(result);
        if (!transferOk && transfer.Retryable(result)) {
            // What arrived of the waiting entry goes; the next reply starts it afresh.
            run_.pipeline.RestartCurrent();
            const bool progressed = answer.waiting > i && !transfer.tooSlow();
            if (answer.waiting < batch.end && !run_.WaitToRetry(budget, progressed)) {
                return FailFetch(BulkFailure(waiting, transfer.end(), serverReply, hint));
            }
            i = answer.waiting;
            continue;
        }
        budget.Reset();
        const bool textReply = !transferOk && answer.reason == ReplyReason::TextAnswer;
        switch (JudgeBulkReply(transferOk, textReply, answer.waiting, batch, lastAskedAgain)) {
            case BulkNext::NextBatch:
                break;
            case BulkNext::AskAgain:
                // What arrived of the waiting entry goes; the next reply starts it afresh.
                run_.pipeline.RestartCurrent();
                break;
            case BulkNext::Fail:
                return FailFetch(BulkFailure(waiting, transfer.end(), serverReply, hint));
        }
        i = answer.waiting;
    }
    run_.SetStatus(Text::UpToDate);
    run_.Apply();
    return true;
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
    run_.pipeline.Abandon();
    run_.SetStatus(Text::CouldNotUpdate);
    run_.Apply();
    return false;
}

// The large entries from the pipeline's current one on, side by side; the bulk entries then go
// on in the run's pipeline, which counts the bytes the transfers brought as its own.
bool FetchStep::FetchAtOnce(std::vector<File>& files) {
    const std::size_t first = run_.pipeline.currentIndex();
    std::size_t end = first;
    while (end < files.size() && IsSingleFetch(files[end])) {
        ++end;
    }
    if (end == first) {
        return true;
    }
    ConcurrentFetch fetch(run_.settings, run_.status, run_.stop, run_.executor);
    const ConcurrentFetch::Result result =
        fetch.Run(files, first, end, run_.pipeline.receivedBytes(), totalBytes_);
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
