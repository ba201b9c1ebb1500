#pragma once
// The average-rate rule of every transfer. libcurl's low-speed limit looks at a speed averaged
// over a few seconds, so a server that sends a burst now and then, or a steady trickle just
// above the limit, can hold a transfer for ever. The guard looks at the bytes each span of
// `seconds` carried (both directions): fewer than `bytesPerSecond` on average over a span ends
// the transfer. A transfer of N bytes therefore takes at most about N / bytesPerSecond seconds
// plus one span. One guard per transfer, on the thread that runs it.
//
// The guard is the transfer's progress hook, so it also holds the transfer to the run's rate
// limit (DownloadSettings::rateLimit, rate_limit.h): after each block received it waits as long
// as the limit asks, and that time does not count in its spans, so the player's own limit never
// trips the average-rate rule; a server that trickles below the rule still does.

#include "engine/net/rate_limit.h"
#include "engine/net/transfer_failure.h"
#include "engine/run/download_settings.h"
#include "engine/stop_signal.h"

#include <chrono>
#include <cstdint>
#include <functional>

typedef void CURL;

namespace engine {

class RateGuard {
public:
    using Clock = std::chrono::steady_clock;

    RateGuard() = default;
    RateGuard(const RateGuard&) = delete;
    RateGuard& operator=(const RateGuard&) = delete;

    // Also ends the transfer, without tripping, as soon as `cancelled` answers true (asked at
    // every progress report of libcurl: often while bytes flow, about once a second while they
    // do not). Empty: never. Set it before the transfer begins.
    void CancelWhen(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
    bool cancelled() const { return cancelled_ && cancelled_(); }
    // The run that the transfer belongs to was asked to stop (DownloadSettings::stop): the
    // guard ends the transfer as it does for `cancelled`.
    bool runStopped() const { return runStop_ != nullptr && runStop_->raised(); }

    // Takes the limits of `settings` (minAverageBytesPerSecond over averageRateSeconds; 0 for
    // either turns the guard off; its rateLimit), starts the first span at `start` and makes
    // libcurl report the transfer's progress to the guard, which must outlive the transfer (no
    // handle: the guard only judges what Admit is told).
    void Install(CURL* handle, const DownloadSettings& settings,
                 Clock::time_point start = Clock::now());
    // The guard's decision for `bytes` carried by `now`: false when the span that just ended
    // carried too little (the guard has tripped then, for good).
    bool Admit(Clock::time_point now, std::int64_t bytes);
    // Pays the run's rate limit for the transfer's `received` bytes so far (the count since
    // Install; it may start again from 0): waits as long as the limit asks, in steps of at most
    // WaitStep, and leaves that time out of the current span (Held). False, at once, when the
    // transfer is cancelled or the run stopped meanwhile.
    bool PayLimit(std::int64_t received);
    // PayLimit for the bytes libcurl has received on `handle` so far. The transfers' write
    // callbacks call it: libcurl reads a readable socket up to a hundred times before it tells
    // the progress hook, which pays the rest. The average-rate rule judges here as well. A stop
    // seen while waiting, or a trip, leaves the block accepted; the next progress report ends
    // the transfer.
    void PayLimit(CURL* handle);
    // The transfer was held back `time` for the rate limit: the current span ends that much
    // later, as if the time had not passed.
    void Held(Clock::duration time) { spanStart_ += time; }
    static constexpr std::chrono::milliseconds WaitStep{20};
    // The transfer was ended by this guard (libcurl answers CURLE_ABORTED_BY_CALLBACK).
    bool tripped() const { return tripped_; }
    // "fewer than 1024 bytes a second over 60 s": why this guard trips, for a failure box.
    QString reason() const;

private:
    std::int64_t bytesPerSecond_ = 0;
    std::int64_t seconds_ = 0;
    Clock::time_point spanStart_{};
    std::int64_t spanBytes_ = 0;
    bool tripped_ = false;
    std::function<bool()> cancelled_;
    const StopSignal* runStop_ = nullptr;
    RateLimit* limit_ = nullptr;
    std::int64_t paidBytes_ = 0;  // of the count PayLimit was told last
};

// Perform (transfer_failure.h) of a transfer that `rate` guards: when the guard ended it, its
// end names the guard's rule rather than libcurl's "callback aborted".
TransferEnd PerformGuarded(CURL* handle, const RateGuard& rate);

}  // namespace engine
