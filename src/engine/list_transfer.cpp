#include "engine/list_transfer.h"

#include "engine/DownloaderThread.h"
#include "engine/retry_policy.h"
#include "engine/transfer_options.h"
#include "platform/dialogs.h"

#include <curl/curl.h>

#include <charconv>
#include <string_view>

namespace engine {

namespace {

// A box for a list that did not arrive; no entry is current, so it names the address.
void ShowListFailure(const TDownloaderThread& worker, const QString& reason) {
    platform::ShowMessage(QStringLiteral("The update list could not be downloaded from ") +
                              QString::fromStdString(worker.url) + QStringLiteral(":\n") + reason,
                          QStringLiteral("Unable to download..."), platform::DialogIcon::Error);
}

}  // namespace

std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& worker = *static_cast<TDownloaderThread*>(user);
    const std::size_t length = size * count;
    const std::string_view line(buffer, length);
    if (line.find("Content-Length:") != std::string_view::npos) {
        std::string_view value = line.substr(line.find(':') + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        std::int64_t announced = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), announced);
        // A value that is no number leaves the bars as they are.
        if (error == std::errc() && end != value.data()) {
            worker.listTotal = announced;
            worker.report.SetFilePosition(0).SetFileMax(announced).SetTotalPosition(0).SetTotalMax(
                announced);
            worker.Apply();
        }
    }
    return length;
}

std::size_t ListWriteCallback(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& worker = *static_cast<TDownloaderThread*>(user);
    const std::size_t length = size * count;
    worker.received->append(buffer, static_cast<qsizetype>(length));
    const auto have = static_cast<std::int64_t>(worker.received->size());
    worker.report.SetFilePosition(have).SetTotalPosition(have).SetDownloadText(
        ListAmountText(static_cast<double>(have), static_cast<double>(worker.listTotal)));
    worker.lastCounter = PerformanceCounter();
    const double seconds = static_cast<double>(worker.lastCounter - worker.startCounter) /
                           static_cast<double>(worker.counterFrequency);
    worker.report.SetSpeedText(SpeedText(static_cast<double>(have) / seconds));
    worker.Apply();
    return length;
}

// One attempt of the list transfer on the run's handle: the CURLcode and the HTTP status.
std::pair<int, long> TDownloaderThread::TransferListOnce() {
    received = std::make_unique<QByteArray>();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &ListWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    SetTransferGuards(handle, settings);

    SetLabelVisible(*settings.window, settings.speedLabel, true);
    report.SetSpeedText(QString());
    // Without an announced length the amount counts against the bar's maximum as it stands.
    settings.window->Synchronize([this] {
        ApplyReport(report, settings, *taskbar);
        listTotal = settings.totalBar != nullptr ? settings.totalBar->Max() : 0;
    });

    startCounter = PerformanceCounter();
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_reset(handle);
    return {result, status};
}

bool TDownloaderThread::TransferList() {
    SetLabelVisible(*settings.window, settings.downloadLabel, true);
    SetLabelVisible(*settings.window, settings.speedLabel, true);
    buttonsEnabled = false;
    ApplyButtonsNow();

    SetStatus(Text::DownloadingList);
    Apply();

    url = ToUtf8(settings.baseAddress + QStringLiteral("files.xml"));
    // A list that broke for a network reason, or met a server error, is fetched again whole.
    RetryBudget budget(settings.retryDelays);
    for (;;) {
        const auto [result, status] = TransferListOnce();
        if (result == CURLE_OK && status < 400) {
            break;
        }
        const bool retryable =
            IsNetworkFailure(result) || (result == CURLE_OK && IsServerErrorStatus(status));
        if (retryable && WaitToRetry(budget, false)) {
            continue;
        }
        // An error status carries the server's error page, not the list: reading that page as
        // an (empty) list would report a missing list as "up to date".
        SetStatus(Text::CouldNotUpdate);
        if (!Terminated()) {
            ShowListFailure(
                *this, result != CURLE_OK
                           ? QString::fromUtf8(curl_easy_strerror(static_cast<CURLcode>(result)))
                           : QStringLiteral("HTTP status %1").arg(status));
        }
        Apply();
        return false;
    }
    report.SetStatusText(QString()).SetSpeedText(QString());
    SetLabelVisible(*settings.window, settings.downloadLabel, false);
    SetLabelVisible(*settings.window, settings.speedLabel, false);
    Apply();
    return true;
}

}  // namespace engine
