#pragma once
// A monotonic counter in nanoseconds and its frequency, for transfer speeds. Any thread.

#include <chrono>
#include <cstdint>

namespace engine {

inline std::int64_t PerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
inline constexpr std::int64_t PerformanceFrequency = 1000000000;

}  // namespace engine
