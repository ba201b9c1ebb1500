/*
 * Runs one download attempt over a curl handle and judges the reply before its bytes enter the
 * pipeline. The constructor prepares the range headers, SetStreamOptions puts them, the callbacks
 * and the shared guards on the handle, and Perform runs it. During the run libcurl hands each
 * header line to Header, which remembers what describes the latest reply, and each body block to
 * Write, which checks the status once and then feeds the pipeline. A stop is recorded in refusal_
 * or answer_, since libcurl itself reports only a write error. Retryable and Succeeded read that
 * state together with the handle, so they belong after Perform and before the handle is used
 * again.
 */
#include "engine/net/stream_transfer.h"

#include "engine/net/http_header.h"
#include "engine/net/retry_policy.h"
#include "engine/pipeline/kept_stream.h"
#include "engine/pipeline/stream_pipeline.h"
#include "platform/process.h"

#include <curl/curl.h>

#include <algorithm>

#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>

namespace engine {

namespace {

constexpr long PartialContent = 206;
constexpr long Ok = 200;

std::size_t TransferWrite(char* data, std::size_t size, std::size_t count, void* transfer) {
    // The product is the block's length in bytes. Any answer other than that length makes libcurl
    // end the transfer with CURLE_WRITE_ERROR, which is how Write stops one by returning 0.
    return static_cast<StreamTransfer*>(transfer)->Write(data, size * count);
}

std::size_t TransferHeader(char* line, std::size_t size, std::size_t count, void* transfer) {
    return static_cast<StreamTransfer*>(transfer)->Header(line, size * count) ? size * count : 0;
}

// A header value without the line's end and trailing blanks (HeaderValue skips the leading ones).
std::string_view TrimmedValue(std::string_view value) {
    // Cuts one character at a time from the end: "abc \r\n" becomes "abc". A value of blanks alone
    // ends up empty.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return value;
}

// The certificate file or folder an environment variable names; the variable set but empty
// counts as unset, as in OpenSSL.
void SetCertificateSource(CURL* handle, CURLoption option,
                          std::initializer_list<const char*> names) {
    // The order of the names is their priority: the first one with a value wins. When none has
    // one, the option is left alone and libcurl's default stays.
    for (const char* name : names) {
        const QString value = platform::EnvironmentValue(name);
        if (!value.isEmpty()) {
            curl_easy_setopt(handle, option, value.toLocal8Bit().constData());
            return;
        }
    }
}

}  // namespace

void SetTransferGuards(CURL* handle, const DownloadSettings& settings, RateGuard& rate) {
    // Debian's libcurl names the system bundle itself, so OpenSSL never reads these variables
    // on its own; libcurl copies the strings.
    SetCertificateSource(handle, CURLOPT_CAINFO, {"SSL_CERT_FILE", "CURL_CA_BUNDLE"});
    SetCertificateSource(handle, CURLOPT_CAPATH, {"SSL_CERT_DIR"});
    // The base address decides once for the whole chain: a server reached over https never
    // sends the launcher on over plain http.
    const bool secure =
        settings.baseAddress.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The first request may use either scheme, but each redirect is held to this list. The test
    // ignores case, so a base address beginning with "HTTPS:" counts as secure too.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects);
    if (settings.skipPeerVerify) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    }
    if (settings.skipHostVerify) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    rate.Install(handle, settings);
}

void AcceptCompressedReply(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
}

// An offset of 0 or less means a fresh download: no range is asked for, and `ifRange` is ignored.
// An offset of 1000 gives the range "1000-", from the 1001st byte to the end, because byte
// positions count from 0.
StreamTransfer::StreamTransfer(CURL* handle, StreamPipeline& pipeline, std::int64_t resumeFrom,
                               const std::string& ifRange)
    : handle_(handle), pipeline_(pipeline), resumeFrom_(resumeFrom > 0 ? resumeFrom : 0) {
    if (resumeFrom_ > 0) {
        range_ = std::to_string(resumeFrom_) + "-";
        if (!ifRange.empty()) {
            ifRangeHeader_ = curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str());
        }
    }
}

StreamTransfer::~StreamTransfer() {
    if (ifRangeHeader_ != nullptr) {
        // The handle outlives this attempt: it must not keep the list that goes here.
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(ifRangeHeader_);
    }
}

std::string StreamTransfer::validator() const {
    // It goes back into a request header: a value with a control byte is no validator.
    const auto usable = [](const std::string& value) {
        // The cast matters where char is signed: a byte such as 0xe9 would otherwise be negative
        // and fail the test. A tab (0x09) does count as a control byte here.
        return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
        });
    };
    // A weak tag does not promise identical bytes, so continuing a half-received file on it could
    // join two different versions. With W/"a1" the Last-Modified is used instead.
    if (usable(etag_) && !etag_.starts_with("W/")) {
        return etag_;
    }
    return usable(lastModified_) ? lastModified_ : std::string();
}

// The handle keeps the address of `transfer` and of its header list, so the object must stay alive
// until the transfer has ended.
void SetStreamOptions(CURL* handle, StreamTransfer& transfer, const DownloadSettings& settings) {
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TransferWrite);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &TransferHeader);
    // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM: libcurl refuses a 200 to a resumed
    // request, and such a server should restart the entry instead.
    curl_easy_setopt(handle, CURLOPT_RANGE,
                     transfer.range_.empty() ? nullptr : transfer.range_.c_str());
    // Set even when null, like the range above: a handle that is used again would otherwise repeat
    // the headers of an earlier attempt.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, transfer.ifRangeHeader_);
    SetTransferGuards(handle, settings, transfer.rate_);
}

// Called for every header line, status lines included, in the order of arrival. The location test
// relies on that order, since it needs the status of the same reply.
bool StreamTransfer::Header(const char* line, std::size_t size) {
    const std::string_view text(line, size);
    if (StartsWithNoCase(text, "HTTP/")) {
        rangeStart_.reset();  // a new reply (after a 100 Continue or a redirect, say)
        etag_.clear();
        lastModified_.clear();
        // "HTTP/1.1 302 Found", "HTTP/2 302"
        const std::size_t space = text.find(' ');
        replyStatus_ = 0;
        if (space != std::string_view::npos) {
            // Parsing stops at the first character that is not a digit, so "HTTP/1.1 302 Found"
            // gives 302. If no number follows the space, the status stays 0 and matches no
            // redirect below.
            std::from_chars(text.data() + space + 1, text.data() + text.size(), replyStatus_);
        }
        return true;
    }
    const std::optional<std::string_view> location = HeaderValue(text, "location:");
    if (location && (replyStatus_ == 301 || replyStatus_ == 302 || replyStatus_ == 303)) {
        const char* method = nullptr;
        // Asks for the method of the request just answered. Stopping at this line comes before
        // libcurl follows the redirect, so no GET is sent in place of the POST.
        curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_METHOD, &method);
        if (method != nullptr && std::string_view(method) == "POST") {
            refusedRedirect_ = std::string(TrimmedValue(*location));
            refusal_ = Refusal::RedirectRefused;
            return false;
        }
    }
    if (const std::optional<std::string_view> etag = HeaderValue(text, "etag:")) {
        etag_ = std::string(TrimmedValue(*etag));
    }
    if (const std::optional<std::string_view> modified = HeaderValue(text, "last-modified:")) {
        lastModified_ = std::string(TrimmedValue(*modified));
    }
    // "Content-Range: bytes N-M/T"
    std::optional<std::string_view> found = HeaderValue(text, "content-range:");
    if (!found) {
        return true;
    }
    std::string_view value = *found;
    if (!StartsWithNoCase(value, "bytes ")) {
        return true;
    }
    value.remove_prefix(6);
    std::int64_t start = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), start);
    if (error == std::errc() && end != value.data() && end < value.data() + value.size() &&
        *end == '-') {
        rangeStart_ = start;
    }
    return true;
}

std::size_t StreamTransfer::Write(const char* data, std::size_t size) {
    rate_.PayLimit(handle_);
    // Only the first block is checked, as the status holds for the whole body. A reply with an
    // empty body may never get here, which is why Retryable and Succeeded look at the status
    // themselves.
    if (!checked_) {
        checked_ = true;
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (IsRetryableStatus(status)) {
            refusal_ = Refusal::ServerError;
            return 0;
        }
        if (!IsSuccessStatus(status)) {
            refusal_ = Refusal::ErrorStatus;
            return 0;
        }
        if (resumeFrom_ > 0) {
            if (status == PartialContent) {
                // An empty rangeStart_ also differs from the offset, so a 206 without a readable
                // Content-Range is refused as well. Appending its bytes could corrupt the entry.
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
                // Only the other 2xx statuses, such as 203, come here; a 416 was already refused
                // above as an ErrorStatus.
                refusal_ = Refusal::UnexpectedStatus;
                return 0;
            }
        }
    }
    // Taken after a possible restart and before the pipeline gets the block, so that it is the
    // position where this block begins.
    const std::int64_t offset = pipeline_.streamBytes();
    answer_ = pipeline_.Write(data, size);
    // refusal_ stays None here: the reason is in answer_. The block is not kept either, so `kept_`
    // holds only what the pipeline took.
    if (answer_.stopped()) {
        return 0;
    }
    if (kept_ != nullptr) {
        kept_->Append(offset, data, size, validator());
    }
    return size;
}

const TransferEnd& StreamTransfer::Perform() {
    end_ = PerformGuarded(handle_, rate_);
    // The handle knows nothing of a redirect that Header refused, so it is added here for
    // DescribeTransferEnd.
    end_.refusedRedirect = refusedRedirect_;
    return end_;
}

// The order of the tests decides: a tripped rate guard allows another attempt before anything else
// is looked at, and a recorded refusal outweighs the result code, which would show just a write
// error.
bool StreamTransfer::Retryable(int result) const {
    if (rate_.tripped()) {
        return true;
    }
    // Comes before the refusals, so a 503 that asks for too long a wait is final although
    // ServerError is otherwise retried.
    if (AsksTooLongAWait(end_.retryAfter)) {
        return false;
    }
    switch (refusal_) {
        case Refusal::ServerError:
        case Refusal::RangeMismatch:
            return true;
        case Refusal::UnexpectedStatus:
        case Refusal::ErrorStatus:
        case Refusal::RedirectRefused:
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
    return result == CURLE_OK && IsRetryableStatus(status);
}

bool StreamTransfer::Succeeded(int result) const {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    // The status is needed besides the refusal: a 404 with an empty body can end with CURLE_OK and
    // no refusal.
    return result == CURLE_OK && refusal_ == Refusal::None && IsSuccessStatus(status);
}

}  // namespace engine
