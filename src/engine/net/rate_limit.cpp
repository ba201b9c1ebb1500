#include "engine/net/rate_limit.h"

#include <algorithm>

namespace engine {

namespace {

// libcurl's own default and largest read (CURL_MAX_WRITE_SIZE) and its smallest buffer.
constexpr long DefaultRead = 16384;
constexpr long SmallestRead = 1024;

}  // namespace

RateLimit::RateLimit(std::int64_t bytesPerSecond)
    : bytesPerSecond_(std::max<std::int64_t>(bytesPerSecond, 0)) {}

RateLimit::Clock::duration RateLimit::Take(std::int64_t bytes, Clock::time_point now) {
    if (!limited() || bytes <= 0) {
        return Clock::duration::zero();
    }
    const auto cost = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes) / static_cast<double>(bytesPerSecond_)));
    std::lock_guard lock(mutex_);
    paidUntil_ = std::max(paidUntil_, now - Clock::duration(Burst)) + cost;
    return std::max(paidUntil_ - now, Clock::duration::zero());
}

long RateLimit::ReadSize() const {
    if (!limited()) {
        return DefaultRead;
    }
    // About a twentieth of a second of the whole limit a read.
    return static_cast<long>(
        std::clamp<std::int64_t>(bytesPerSecond_ / 20, SmallestRead, DefaultRead));
}

int RateLimit::ReceiveBuffer() const {
    if (!limited()) {
        return 0;
    }
    return static_cast<int>(std::clamp<std::int64_t>(bytesPerSecond_ / 8, 4096, 4 << 20));
}

}  // namespace engine
