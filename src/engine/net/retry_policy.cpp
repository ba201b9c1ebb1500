/*
 * Sorts libcurl results into those worth another attempt, hands out the waits between attempts and
 * words the notice shown meanwhile. The budget only counts through its delays; sleeping and
 * starting the next attempt are left to the caller.
 */
#include "engine/net/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <utility>

namespace engine {

RetryDelays DefaultRetryDelays() {
    using std::chrono::seconds;
    return {seconds(1), seconds(2), seconds(4)};
}

bool IsNetworkFailure(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:        // the connection closed before the announced length
        case CURLE_OPERATION_TIMEDOUT:  // connect time-out, and the low-speed limit of a stall
        case CURLE_SSL_CONNECT_ERROR:   // the handshake broke; a refused certificate is not this
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
            return true;
        // This includes CURLE_ABORTED_BY_CALLBACK and CURLE_WRITE_ERROR: an end forced by our own
        // callbacks is no network failure.
        default:
            return false;
    }
}

std::optional<std::chrono::milliseconds> RetryBudget::NextDelay(bool progressed) {
    if (progressed) {
        used_ = 0;
    }
    // With no delays at all, the first failure is already final.
    if (used_ >= delays_.size()) {
        return std::nullopt;
    }
    const std::chrono::milliseconds own = delays_[used_++];
    // Taken out as it is read, so one reply's request stretches one delay only. It can lengthen
    // but not shorten: asked 10 s against an own delay of 2 s gives 10 s, asked 1 s gives 2 s.
    const std::optional<std::chrono::seconds> asked = std::exchange(asked_, std::nullopt);
    return asked ? std::max<std::chrono::milliseconds>(own, *asked) : own;
}

QString RetryNoticeText(std::chrono::milliseconds delay, std::size_t retry, std::size_t retries) {
    return RetryNoticeText(delay, retry, retries, QString());
}

QString RetryNoticeText(std::chrono::milliseconds delay, std::size_t retry, std::size_t retries,
                        const QString& format) {
    const auto ms = delay.count();
    QString wait;
    // 500 gives "500 ms", 2000 gives "2 s" and 1500 gives "1.5 s".
    if (ms < 1000) {
        wait = QStringLiteral("%1 ms").arg(ms);
    } else if (ms % 1000 == 0) {
        wait = QStringLiteral("%1 s").arg(ms / 1000);
    } else {
        wait = QStringLiteral("%1 s").arg(static_cast<double>(ms) / 1000, 0, 'f', 1);
    }
    const QString words = format.isEmpty() ? QStringLiteral("Retrying in %1 (%2 of %3)") : format;
    return words.arg(wait).arg(retry).arg(retries);
}

}  // namespace engine
