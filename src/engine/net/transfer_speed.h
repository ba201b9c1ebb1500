#pragma once
// The one measure of a transfer's speed, for the speed texts: the list shows the average since
// its transfer began, the fetch the rate over the latest interval of more than a second. The
// caller passes the time (the fetch's clock can be stepped by tests). One thread at a time.

#include <chrono>
#include <cstdint>
#include <optional>

namespace engine {

class TransferSpeed {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Measures from `now`, from 0 bytes.
    void Start(TimePoint now) {
        intervalStart_ = start_ = now;
        intervalBytes_ = 0;
    }
    // Bytes a second over everything since Start: `bytes` is the amount so far.
    double Average(std::int64_t bytes, TimePoint now) const {
        return static_cast<double>(bytes) / std::chrono::duration<double>(now - start_).count();
    }
    // Bytes a second over the interval that ends now, once it is longer than a second; the next
    // interval begins here. Nothing while the interval runs.
    std::optional<double> Interval(std::int64_t bytes, TimePoint now) {
        const std::chrono::duration<double> elapsed = now - intervalStart_;
        if (elapsed <= std::chrono::seconds(1)) {
            return std::nullopt;
        }
        const double rate = static_cast<double>(bytes - intervalBytes_) / elapsed.count();
        intervalStart_ = now;
        intervalBytes_ = bytes;
        return rate;
    }
    // The current interval counts from 0 bytes; its start stays.
    void ForgetBytes() { intervalBytes_ = 0; }

private:
    TimePoint start_{}, intervalStart_{};
    std::int64_t intervalBytes_ = 0;
};

}  // namespace engine
