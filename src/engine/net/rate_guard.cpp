/*
 * Ends a transfer that carries too few bytes over a span of time, and holds it back to the run's
 * rate limit. Install clears the counters and hooks Progress into the handle; each progress report
 * then pays the limit first and is judged by Admit second, so time spent waiting is already out of
 * the span. Write callbacks enter through the PayLimit that takes a handle; it shares paidBytes_
 * with the hook, so bytes paid there are not charged again. PerformGuarded turns a trip into the
 * failure's reason.
 */
#include "engine/net/rate_guard.h"

#include "engine/net/transfer_failure.h"
#include "platform/sockets.h"

#include <curl/curl.h>

#include <algorithm>
#include <thread>

namespace engine {

namespace {

int Progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& guard = *static_cast<RateGuard*>(user);
    // Asked before paying, so a stopped transfer does not begin another wait. tripped_ stays
    // false, which keeps the average-rate rule out of the failure text.
    if (guard.cancelled() || guard.runStopped()) {
        return 1;
    }
    if (!guard.PayLimit(static_cast<std::int64_t>(downloaded))) {
        return 1;
    }
    if (guard.Admit(RateGuard::Clock::now(), static_cast<std::int64_t>(downloaded + uploaded))) {
        return 0;
    }
    return 1;  // not 0: libcurl ends the transfer
}

int BoundSocket(void* limit, curl_socket_t socket, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
        // A buffer left as it was only lets the bytes pile up beside the limit; never a reason
        // to fail the connection.
        platform::BoundReceiveBuffer(socket, static_cast<RateLimit*>(limit)->ReceiveBuffer());
    }
    return CURL_SOCKOPT_OK;
}

}  // namespace

void RateGuard::Install(CURL* handle, const DownloadSettings& settings, Clock::time_point start) {
    bytesPerSecond_ = settings.minAverageBytesPerSecond;
    seconds_ = settings.averageRateSeconds;
    spanStart_ = start;
    spanBytes_ = 0;
    tripped_ = false;
    runStop_ = settings.stop;
    // An unlimited RateLimit becomes null here, so the null checks below are enough to skip all
    // paying.
    limit_ = settings.rateLimit != nullptr && settings.rateLimit->limited() ? settings.rateLimit
                                                                            : nullptr;
    paidBytes_ = 0;
    if (handle == nullptr) {
        return;
    }
    if (limit_ != nullptr) {
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, limit_->ReadSize());
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &BoundSocket);
        curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, limit_);
    }
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

bool RateGuard::Admit(Clock::time_point now, std::int64_t bytes) {
    // A trip found from a write callback is not returned to libcurl there; this flag makes the
    // next progress report refuse.
    if (tripped_) {
        return false;
    }
    if (bytesPerSecond_ <= 0 || seconds_ <= 0) {
        return true;
    }
    const std::chrono::duration<double> elapsed = now - spanStart_;
    if (elapsed < std::chrono::seconds(seconds_)) {
        return true;
    }
    // `bytes` is a running total, so spanBytes_ is the baseline. At 1024 bytes a second over 60 s,
    // a report after 61 s needs 62464 new bytes; one fewer trips.
    if (static_cast<double>(bytes - spanBytes_) <
        static_cast<double>(bytesPerSecond_) * elapsed.count()) {
        tripped_ = true;
        return false;
    }
    spanStart_ = now;
    spanBytes_ = bytes;
    return true;
}

bool RateGuard::PayLimit(std::int64_t received) {
    if (limit_ == nullptr) {
        return true;
    }
    // A new reply of the same transfer (a redirect, say) counts from 0 again.
    const std::int64_t fresh = received >= paidBytes_ ? received - paidBytes_ : received;
    paidBytes_ = received;
    const Clock::time_point begin = Clock::now();
    const Clock::time_point until = begin + limit_->Take(fresh, begin);
    bool going = true;
    for (Clock::time_point now = begin; now < until; now = Clock::now()) {
        if (cancelled() || runStopped()) {
            going = false;
            break;
        }
        // A wait of 50 ms runs as 20, 20 and 10, with a stop looked for before each step.
        const auto step = std::min<Clock::duration>(until - now, WaitStep);
        if (runStop_ != nullptr) {
            // Rounded up, since a remainder under 1 ms would otherwise become a sleep of 0 and
            // spin the loop.
            runStop_->Sleep(std::chrono::ceil<std::chrono::milliseconds>(step));
        } else {
            std::this_thread::sleep_for(step);
        }
    }
    // The time really spent is given back, not the time asked for: sleeps may overrun, and a stop
    // cuts them short.
    if (until > begin) {
        Held(Clock::now() - begin);
    }
    return going;
}

void RateGuard::PayLimit(CURL* handle) {
    if (limit_ == nullptr) {
        return;
    }
    curl_off_t received = 0, sent = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent);
    PayLimit(static_cast<std::int64_t>(received));
    // The progress hook is told only when libcurl's reads pause, which under a limit may be
    // the transfer's end: the rule judges here too, and a trip ends the transfer at the next
    // report.
    Admit(Clock::now(), static_cast<std::int64_t>(received + sent));
}

QString RateGuard::reason() const {
    return QStringLiteral("fewer than %1 bytes a second over %2 s")
        .arg(bytesPerSecond_)
        .arg(seconds_);
}

TransferEnd PerformGuarded(CURL* handle, const RateGuard& rate) {
    TransferEnd end = Perform(handle);
    if (rate.tripped()) {
        end.receiverReason = rate.reason();
    }
    return end;
}

}  // namespace engine
