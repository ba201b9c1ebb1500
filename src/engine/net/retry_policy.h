#pragma once
// When a failed transfer is tried again, and how long the worker waits first. A transfer that
// failed for a network reason (refused, reset, timed out or stalled, a server error status) gets
// another attempt after each delay of DownloadSettings::retryDelays; anything a new attempt
// cannot mend (a wrong digest, a "Missing" answer, a target that cannot be written, a TLS
// verification failure) fails at once. No transfer happens here.

#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace engine {

using RetryDelays = std::vector<std::chrono::milliseconds>;

// 1, 2 and 4 seconds: three more attempts after the first.
RetryDelays DefaultRetryDelays();

// A libcurl result (`curlCode`, a CURLcode) or HTTP status that another attempt may mend.
bool IsNetworkFailure(int curlCode);
inline bool IsServerErrorStatus(long status) {
    return status >= 500;
}
// A server error, or 429 Too Many Requests: a later attempt may be answered.
inline bool IsRetryableStatus(long status) {
    return IsServerErrorStatus(status) || status == 429;
}

// The longest wait a reply's Retry-After is granted: an overloaded server is given the time it
// asks for, but a player does not wait for an hour behind a progress bar; a reply that asks for
// more fails with its status.
inline constexpr std::chrono::seconds MostRetryAfter{120};
// Whether a reply's Retry-After (`asked`) asks for more than MostRetryAfter.
inline bool AsksTooLongAWait(const std::optional<std::chrono::seconds>& asked) {
    return asked && *asked > MostRetryAfter;
}

// The attempts of one transfer. After each failed attempt NextDelay answers how long to wait
// before the next one, or nothing when the delays are used up. An attempt that brought the
// transfer forward (a resumed file that received more bytes, a bulk reply that delivered an
// entry) gives it its full count again, so a link that drops now and then still finishes while
// one that delivers nothing fails after the last delay.
class RetryBudget {
public:
    explicit RetryBudget(RetryDelays delays) : delays_(std::move(delays)) {}
    std::optional<std::chrono::milliseconds> NextDelay(bool progressed);
    // The failed attempt's reply asked for this wait (Retry-After): the next delay is at least
    // that long. Nothing: the delays alone.
    void AskedToWait(const std::optional<std::chrono::seconds>& asked) { asked_ = asked; }
    // The number of the retry NextDelay last granted (1 for the first) and how many there are.
    std::size_t retry() const { return used_; }
    std::size_t retries() const { return delays_.size(); }
    void Reset() { used_ = 0; }

private:
    RetryDelays delays_;
    std::size_t used_ = 0;
    std::optional<std::chrono::seconds> asked_;
};

// What the speed label shows while the worker waits: "Retrying in 2 s (2 of 3)".
QString RetryNoticeText(std::chrono::milliseconds delay, std::size_t retry, std::size_t retries);
// The same notice in the words of `format` ("Retrying in %1 (%2 of %3)" or a translation); an
// empty format gives the English one.
QString RetryNoticeText(std::chrono::milliseconds delay, std::size_t retry, std::size_t retries,
                        const QString& format);

}  // namespace engine
