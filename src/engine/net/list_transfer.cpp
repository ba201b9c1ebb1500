#include "engine/net/list_transfer.h"

#include "engine/net/http_header.h"
#include "engine/net/rate_guard.h"
#include "engine/net/stream_transfer.h"
#include "engine/net/transfer_failure.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

namespace engine {

namespace {

std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    static_cast<ListTransfer*>(user)->Header(std::string_view(buffer, length));
    return length;
}

std::size_t ListWriteCallback(char* buffer, std::size_t size, std::size_t count, void* user) {
    const std::size_t length = size * count;
    // Fewer bytes than given stop the transfer (CURLE_WRITE_ERROR).
    return static_cast<ListTransfer*>(user)->Write(buffer, length) ? length : 0;
}

}  // namespace

QString BoundedTransferFailure(const TransferEnd& end, const QString& tooLong) {
    if (end.result == CURLE_WRITE_ERROR || end.result == CURLE_FILESIZE_EXCEEDED) {
        return tooLong;
    }
    return DescribeTransferEnd(end);
}

QString ListFailureReason(const TransferEnd& end, const DownloadSettings& settings) {
    // Only ListTransfer::Write stops the list's transfer.
    return BoundedTransferFailure(
        end, QStringLiteral("the list is longer than %1 bytes").arg(settings.listSizeLimit));
}

ListTransfer::ListTransfer(CURL* handle, const DownloadSettings& settings, PendingReport& report,
                           std::function<void()> apply, RunObserver& observer)
    : handle_(handle),
      settings_(settings),
      report_(report),
      apply_(std::move(apply)),
      observer_(observer) {}

void ListTransfer::Header(std::string_view line) {
    if (const std::optional<std::string_view> value = HeaderValue(line, "content-length:")) {
        std::int64_t announced = 0;
        const auto [end, error] =
            std::from_chars(value->data(), value->data() + value->size(), announced);
        // A value that is no number leaves the bars as they are.
        if (error == std::errc() && end != value->data()) {
            listTotal_ = announced;
            report_.SetFilePosition(0).SetFileMax(announced).SetTotalPosition(0).SetTotalMax(
                announced);
            apply_();
        }
    }
}

bool ListTransfer::Write(const char* data, std::size_t size) {
    rate_.PayLimit(handle_);
    // The list is held whole in memory: an endless one must not grow it for ever.
    if (static_cast<std::uint64_t>(received_.size()) + size >
        static_cast<std::uint64_t>(std::max<std::int64_t>(settings_.listSizeLimit, 0))) {
        return false;
    }
    received_.append(data, static_cast<qsizetype>(size));
    const auto have = static_cast<std::int64_t>(received_.size());
    observer_.ListProgress(have, listTotal_,
                           speed_.Average(have, std::chrono::steady_clock::now()));
    return true;
}

ListTransfer::Attempt ListTransfer::Perform(const std::string& url) {
    received_.clear();
    // The run's handle may come from bulk requests, whose bodies are gone: nothing of theirs
    // may reach this request.
    curl_easy_reset(handle_);
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &ListWriteCallback);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &HeaderCallback);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    // A list announced longer than the limit fails before its first byte.
    curl_easy_setopt(handle_, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(settings_.listSizeLimit));
    SetTransferGuards(handle_, settings_, rate_);
    AcceptCompressedReply(handle_);

    SetLabelVisible(*settings_.window, settings_.speedLabel, true);
    report_.SetSpeedText(QString());
    apply_();
    // Without an announced length the amount counts against the bar's maximum as it stands.
    settings_.window->Synchronize(
        [this] { listTotal_ = settings_.totalBar != nullptr ? settings_.totalBar->Max() : 0; });

    speed_.Start(std::chrono::steady_clock::now());
    TransferEnd end = PerformGuarded(handle_, rate_);
    curl_easy_reset(handle_);
    return {end.result, end.status, std::move(end)};
}

}  // namespace engine
