/*
 * Sets up a curl handle for a file transfer and decides, from the reply's status and headers,
 * whether its body may go to the pipeline. SetStreamOptions registers the transfer object itself
 * as callback data, so that object has to outlive the transfer on the handle. Header records where
 * a partial reply starts, the first Write checks that against the resume point, and Retryable
 * afterwards turns a recorded refusal or curl's result into a yes or no.
 */
#include "engine/transfer_options.h"

#include "engine/http_header.h"
#include "engine/retry_policy.h"
#include "engine/stream_pipeline.h"

#include <curl/curl.h>

#include <charconv>
#include <string_view>

namespace engine {

namespace {

constexpr long PartialContent = 206;
constexpr long Ok = 200;

std::size_t TransferWrite(char* data, std::size_t size, std::size_t count, void* transfer) {
    // An answer other than size * count makes libcurl end the transfer with a write error; Write's
    // 0 for a refusal relies on this.
    return static_cast<StreamTransfer*>(transfer)->Write(data, size * count);
}

std::size_t TransferHeader(char* line, std::size_t size, std::size_t count, void* transfer) {
    static_cast<StreamTransfer*>(transfer)->Header(line, size * count);
    return size * count;
}

}  // namespace

void SetTransferGuards(CURL* handle, const DownloadSettings& settings) {
    if (settings.skipPeerVerify) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    }
    if (settings.skipHostVerify) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
}

StreamTransfer::StreamTransfer(CURL* handle, StreamPipeline& pipeline, std::int64_t resumeFrom)
    : handle_(handle), pipeline_(pipeline), resumeFrom_(resumeFrom > 0 ? resumeFrom : 0) {
    if (resumeFrom_ > 0) {
        // An open-ended range: a resume at 4096 asks for "4096-", all bytes from offset 4096 on.
        range_ = std::to_string(resumeFrom_) + "-";
    }
}

void SetStreamOptions(CURL* handle, StreamTransfer& transfer, const DownloadSettings& settings) {
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TransferWrite);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &TransferHeader);
    // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM: libcurl refuses a 200 to a resumed
    // request, and such a server should restart the entry instead.
    curl_easy_setopt(handle, CURLOPT_RANGE,
                     transfer.range_.empty() ? nullptr : transfer.range_.c_str());
    SetTransferGuards(handle, settings);
}

void StreamTransfer::Header(const char* line, std::size_t size) {
    const std::string_view text(line, size);
    if (StartsWithNoCase(text, "HTTP/")) {
        rangeStart_.reset();  // a new reply (after a 100 Continue, say)
        return;
    }
    // "Content-Range: bytes N-M/T"
    std::optional<std::string_view> found = HeaderValue(text, "content-range:");
    if (!found) {
        return;
    }
    std::string_view value = *found;
    if (!StartsWithNoCase(value, "bytes ")) {
        return;
    }
    value.remove_prefix(6);
    std::int64_t start = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), start);
    if (error == std::errc() && end != value.data() && end < value.data() + value.size() &&
        *end == '-') {
        rangeStart_ = start;
    }
}

std::size_t StreamTransfer::Write(const char* data, std::size_t size) {
    // The check runs once, at the first body bytes, when the status and the headers of the reply
    // are known.
    if (!checked_) {
        checked_ = true;
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (IsServerErrorStatus(status)) {
            refusal_ = Refusal::ServerError;
            return 0;
        }
        if (resumeFrom_ > 0) {
            if (status == PartialContent) {
                // An unset rangeStart_ differs from every number, so a 206 without a readable
                // Content-Range is refused too; bytes from another offset would corrupt the entry.
                if (rangeStart_ != resumeFrom_) {
                    refusal_ = Refusal::RangeMismatch;
                    pipeline_.RestartCurrent();
                    return 0;
                }
            } else if (status == Ok) {
                // The whole file comes again: what the entry held goes.
                pipeline_.RestartCurrent();
                restarted_ = true;
            } else {
                refusal_ = Refusal::UnexpectedStatus;
                return 0;
            }
        }
    }
    return pipeline_.Write(data, size);
}

bool StreamTransfer::Retryable(int result) const {
    // The refusal is looked at first: after Write's 0, curl's own result is just a write error and
    // does not tell the cause.
    switch (refusal_) {
        case Refusal::ServerError:
        case Refusal::RangeMismatch:
            return true;
        case Refusal::UnexpectedStatus:
            return false;
        case Refusal::None:
            break;
    }
    if (IsNetworkFailure(result)) {
        return true;
    }
    // A server error with an empty body never reached the write callback.
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    return result == CURLE_OK && IsServerErrorStatus(status);
}

}  // namespace engine
