#include "engine/DownloaderThread.h"
#include "engine/fetch_plan.h"
#include "engine/free_space.h"
#include "engine/retry_policy.h"
#include "engine/transfer_failure.h"
#include "engine/transfer_options.h"
#include "platform/dialogs.h"
#include "platform/files.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

namespace engine {

namespace {

constexpr int UpToDateText = 6;
constexpr int NothingToFetchText = 7;
constexpr int FailedText = 3;
constexpr int CaseHintText = 14;

const QString UnableCaption = QStringLiteral("Unable to download...");

bool IsSeparator(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

// Every folder that `path` lies in, outermost first ("Data\Maps\x.bin": Data, Data\Maps).
void AddFoldersOf(const QString& path, std::set<QString>& folders) {
    for (qsizetype i = 0; i < path.size(); ++i) {
        if (IsSeparator(path[i]) && i > 0) {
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
QString BulkFailure(const QString& waiting, const QString& serverReply, const QString& hint) {
    if (!LatestTransferFailure().isEmpty() || serverReply.isEmpty()) {
        return WithTransferReason(waiting);
    }
    return BulkFailureText(serverReply, hint);
}

}  // namespace

bool TDownloaderThread::CreateFolders(const std::vector<File>& files) {
    std::set<QString> folders;  // a folder sorts before the folders inside it
    for (const File& entry : files) {
        AddFoldersOf(entry.path, folders);
    }
    for (const QString& folder : folders) {
        if (const int error = EnsureFolder(folder); error != 0) {
            platform::ShowMessage(folder, QString::number(error));
            // The files inside could not be written: the step ends here.
            return false;
        }
    }
    return true;
}

bool TDownloaderThread::FetchFiles(std::vector<File>& files) {
    // The verification leaves only entries to fetch; one that is settled anyway would be asked
    // for in a batch but skipped by the pipeline, which would then read its neighbour's stream.
    if (!files.empty()) {
        std::erase_if(files,
                      [](const File& entry) { return entry.size == 0 && !entry.path.isEmpty(); });
        if (files.size() == 1) {
            files.clear();
        }
    }
    if (!CreateFolders(files)) {
        SetStatus(FailedText, FailedText);
        Apply();
        return false;
    }
    if (files.empty()) {
        SetStatus(NothingToFetchText, NothingToFetchText);
        Apply();
        return true;
    }
    if (!CheckFreeSpace(files, settings.texts)) {
        SetStatus(FailedText, FailedText);
        Apply();
        return false;
    }

    std::set<QString> gameFolders;
    AddFoldersOf(settings.gamePath, gameFolders);
    for (const QString& folder : gameFolders) {
        if (EnsureFolder(folder) != 0) {
            platform::ShowMessage(QStringLiteral("Nie utworzono dla run_custom"), QString(),
                                  platform::DialogIcon::Error);
            break;
        }
    }

    settings.window->Synchronize([this] {
        if (*taskbar != nullptr) {
            (*taskbar)->SetProgressState(TaskbarState::Normal);
        }
    });
    pipeline_.Start(files, 0, totalBytes);
    current = &files.front();
    report.SetTotalPosition(0).SetTotalMax(totalBytes);
    Apply();
    startCounter = PerformanceCounter();

    const bool done = FetchSingly(files) && FetchInBulk(files);
    current = nullptr;
    return done;
}

// Entries above the threshold, each by a GET of its own on a handle of its own. A transfer that
// breaks for a network reason is tried again; one that broke inside the entry's stream asks
// for the rest only (Range), so the bytes go on into the same decompression and digest.
bool TDownloaderThread::FetchSingly(std::vector<File>& files) {
    while (IsSingleFetch(pipeline_.current())) {
        const std::size_t index = pipeline_.currentIndex();
        const QString path = pipeline_.current().path;
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> single(curl_easy_init(),
                                                                         &curl_easy_cleanup);
        if (single == nullptr) {
            return FailFetch(path);
        }
        url = SingleFetchAddress(settings.baseAddress, path);
        switch (TransferSingly(single.get(), index)) {
            case SingleOutcome::DigestMismatch:
                return FailOnMismatch();
            case SingleOutcome::Failed:
                return FailFetch(WithTransferReason(path));
            case SingleOutcome::Delivered:
                break;
        }
        current = &files[pipeline_.currentIndex()];
    }
    return true;
}

TDownloaderThread::SingleOutcome TDownloaderThread::TransferSingly(CURL* single,
                                                                   std::size_t index) {
    RetryBudget budget(settings.retryDelays);
    std::int64_t furthest = 0;  // the most of the entry's stream any attempt reached
    for (;;) {
        StreamTransfer transfer(single, pipeline_, pipeline_.streamBytes());
        SetStreamOptions(single, transfer, settings);
        curl_easy_setopt(single, CURLOPT_URL, url.c_str());
        const int result = PerformTransfer(single);
        if (pipeline_.digestMismatch()) {
            return SingleOutcome::DigestMismatch;
        }
        if (pipeline_.Delivered(index) && (result == CURLE_OK || transfer.Retryable(result))) {
            return SingleOutcome::Delivered;  // a break after the stream's end lost nothing
        }
        // A reply that ended cleanly before the stream's end is as failed as a broken one.
        if (!transfer.Retryable(result)) {
            return SingleOutcome::Failed;
        }
        const bool progressed = pipeline_.streamBytes() > furthest && !transfer.tooSlow();
        furthest = std::max(furthest, pipeline_.streamBytes());
        if (!WaitToRetry(budget, progressed)) {
            return SingleOutcome::Failed;
        }
    }
}

// The other entries in batches, POSTed to download.php on the run's shared handle. A batch
// whose reply stops short (a text answer, or an end before every entry arrived) is asked
// again once from the entry that waits; one that breaks for a network reason is asked again,
// after a delay, from the entry that waits, which starts afresh.
bool TDownloaderThread::FetchInBulk(std::vector<File>& files) {
    url = ToUtf8(settings.baseAddress + QStringLiteral("download.php"));
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());

    std::optional<std::size_t> lastAskedAgain;
    RetryBudget budget(settings.retryDelays);
    std::size_t i = pipeline_.currentIndex();
    while (i < files.size() - 1) {
        const Batch batch = NextBatch(files, i);
        const std::string body = BulkRequestBody(files, batch);
        StreamTransfer transfer(handle, pipeline_);
        SetStreamOptions(handle, transfer, settings);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
        const int result = PerformTransfer(handle);
        if (pipeline_.digestMismatch()) {
            return FailOnMismatch();
        }
        const bool transferOk = transfer.Succeeded(result);
        if (!transferOk && transfer.Retryable(result)) {
            // What arrived of the waiting entry goes; the next reply starts it afresh.
            pipeline_.RestartCurrent();
            const bool progressed = pipeline_.currentIndex() > i && !transfer.tooSlow();
            if (pipeline_.currentIndex() < batch.end && !WaitToRetry(budget, progressed)) {
                return FailFetch(BulkFailure(files[pipeline_.currentIndex()].path,
                                             pipeline_.serverReply(),
                                             GetText(settings.texts, CaseHintText)));
            }
            i = pipeline_.currentIndex();
            current = &files[i];
            continue;
        }
        budget.Reset();
        const bool textReply = !transferOk && pipeline_.bzStatus() == BZ_DATA_ERROR_MAGIC;
        switch (JudgeBulkReply(transferOk, textReply, pipeline_.currentIndex(), batch,
                               lastAskedAgain)) {
            case BulkNext::NextBatch:
                break;
            case BulkNext::AskAgain:
                // What arrived of the waiting entry goes; the next reply starts it afresh.
                pipeline_.RestartCurrent();
                break;
            case BulkNext::Fail:
                return FailFetch(BulkFailure(files[pipeline_.currentIndex()].path,
                                             pipeline_.serverReply(),
                                             GetText(settings.texts, CaseHintText)));
        }
        i = pipeline_.currentIndex();
        current = &files[i];
    }
    SetStatus(UpToDateText, UpToDateText);
    Apply();
    return true;
}

bool TDownloaderThread::WaitToRetry(RetryBudget& budget, bool progressed) {
    const auto delay = budget.NextDelay(progressed);
    if (!delay || Terminated()) {
        return false;
    }
    SetLabelVisible(*settings.window, settings.speedLabel, true);
    report.SetSpeedText(RetryNoticeText(*delay, budget.retry(), budget.retries()));
    // The status line says so too, in the window's language when its list has the notice; it
    // is nobody's managed text meanwhile (tag 0), and gets its own text back after the wait.
    const QString format = GetText(settings.texts, RetryNoticeLine);
    const int statusTag = settings.statusLabel != nullptr ? settings.statusLabel->Tag() : 0;
    const QString statusText = report.statusText;
    if (!format.isEmpty()) {
        if (settings.statusLabel != nullptr) {
            settings.statusLabel->SetTag(0);
        }
        report.SetStatusText(RetryNoticeText(*delay, budget.retry(), budget.retries(), format));
    }
    Apply();
    const bool waited = stop_.Sleep(*delay);
    report.SetSpeedText(QString());
    if (!format.isEmpty()) {
        if (settings.statusLabel != nullptr) {
            settings.statusLabel->SetTag(statusTag);
        }
        report.SetStatusText(statusText);
    }
    Apply();
    return waited;
}

bool TDownloaderThread::FailFetch(const QString& boxText) {
    pipeline_.Abandon();
    SetStatus(FailedText, FailedText);
    // A run asked to stop (the window is going) ends without a box.
    if (!Terminated()) {
        platform::ShowMessage(boxText, UnableCaption, platform::DialogIcon::Error);
    }
    Apply();
    return false;
}

// The pipeline has shown its "Hashes mismatch!" box; the target kept its old content.
bool TDownloaderThread::FailOnMismatch() {
    pipeline_.Abandon();
    SetStatus(FailedText, FailedText);
    Apply();
    return false;
}

}  // namespace engine
