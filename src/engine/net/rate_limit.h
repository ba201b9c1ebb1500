#pragma once
// The player's limit on the bytes a run receives each second, over all its transfers together
// (--limit-rate, the preferences file). One limit per run, owned by the run (UpdateWorker) and
// shared by every transfer of it, whichever lane runs it: each transfer tells it the bytes it has
// just received and waits as long as the limit asks before it reads on. While a transfer waits,
// its socket is not read and, its receive buffer being bounded (ReceiveBuffer), TCP holds the
// server back: the bytes on the wire follow the limit, not only those handed on. Any thread.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace engine {

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;

    // At most `bytesPerSecond` on average; 0 or less: no limit (every Take answers zero).
    explicit RateLimit(std::int64_t bytesPerSecond = 0);
    RateLimit(const RateLimit&) = delete;
    RateLimit& operator=(const RateLimit&) = delete;

    bool limited() const { return bytesPerSecond_ > 0; }
    std::int64_t bytesPerSecond() const { return bytesPerSecond_; }

    // Counts `bytes` received by `now` and answers how long the caller must wait before it
    // receives more. Bytes are paid for in the order they are counted, so transfers that read
    // at once queue behind each other and share the limit. An idle limit saves up no more
    // than Burst's worth, so a pause is never followed by a long run above the limit.
    Clock::duration Take(std::int64_t bytes, Clock::time_point now = Clock::now());

    // The receive buffer (CURLOPT_BUFFERSIZE) a transfer under this limit reads with: libcurl
    // reads at most that much before it tells the transfer, so a low limit is paid in small
    // steps rather than one long wait per 16 KiB. libcurl's default when not limited.
    long ReadSize() const;

    // The kernel's receive buffer of a connection under this limit (platform/sockets.h): what
    // the limit carries in an eighth of a second, at least 4 KiB. Left alone, the kernel grows
    // it to megabytes while the transfer waits, the server's bytes pile up there, and the
    // network does not follow the limit. 0 when not limited.
    int ReceiveBuffer() const;

    static constexpr std::chrono::milliseconds Burst{250};

private:
    const std::int64_t bytesPerSecond_;
    std::mutex mutex_;
    // When every byte counted so far is paid for; never further back than Burst before now.
    Clock::time_point paidUntil_{};
};

}  // namespace engine
