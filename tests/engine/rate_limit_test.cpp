// The run's rate limit and the rate guard beside it, on a clock the tests step: the limit's
// waits add up to the bytes it was told, whoever takes them; an idle limit saves up no more
// than its burst; time held for the limit does not count against the average-rate rule, time
// the server takes does; a stop ends a wait for the limit at once.

#include "engine/net/rate_limit.h"
#include "engine/net/rate_guard.h"
#include "engine/stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace engine {
namespace {

using namespace std::chrono_literals;
using Clock = RateLimit::Clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

TEST(RateLimit, WaitsAddUpToTheBytesOverAllTakers) {
    RateLimit limit(1000);
    const Clock::time_point start = Clock::now();
    // Four takers at the same moment, 500 bytes each: the last waits for all 2000.
    Clock::duration last{};
    for (int taker = 0; taker < 4; ++taker) {
        last = limit.Take(500, start);
    }
    EXPECT_NEAR(Seconds(last), 2.0 - Seconds(RateLimit::Burst), 0.001);
    // Paid off by then: the next byte waits only for itself.
    EXPECT_NEAR(Seconds(limit.Take(100, start + last)), 0.1, 0.001);
}

TEST(RateLimit, IdleSavesNoMoreThanTheBurst) {
    RateLimit limit(1000);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(limit.Take(1000, start + 60s) > 0s, true);
    EXPECT_NEAR(Seconds(limit.Take(1000, start + 120s)), 1.0 - Seconds(RateLimit::Burst), 0.001);
}

TEST(RateLimit, NoLimitNeverWaits) {
    for (const std::int64_t rate : {0, -5}) {
        RateLimit limit(rate);
        EXPECT_FALSE(limit.limited());
        EXPECT_EQ(limit.Take(std::int64_t{1} << 40), Clock::duration::zero());
    }
}

// 1024 bytes a second over 10 s spans; the transfer receives 2048 bytes in each of two 10 s
// stretches. Held 9 s of each for the limit, it carried 2048 bytes in 2 s of its own: the rule
// holds. Not held (the server took the time), 4096 bytes in 20 s trip it.
TEST(RateGuard, TimeHeldForTheLimitDoesNotCount) {
    DownloadSettings settings;
    settings.minAverageBytesPerSecond = 1024;
    settings.averageRateSeconds = 10;
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "server");
        RateGuard guard;
        const RateGuard::Clock::time_point start = RateGuard::Clock::now();
        guard.Install(nullptr, settings, start);
        bool admitted = true;
        for (int stretch = 1; stretch <= 2; ++stretch) {
            if (held) {
                guard.Held(9s);
            }
            admitted = admitted && guard.Admit(start + stretch * 10s, stretch * 2048);
        }
        EXPECT_EQ(admitted, held);
        EXPECT_EQ(guard.tripped(), !held);
    }
}

// A transfer far in debt to the limit waits in steps: a stop of the run ends the wait at once.
TEST(RateGuard, StopEndsAWaitForTheLimit) {
    RateLimit limit(1024);
    StopSignal stop;
    DownloadSettings settings;
    settings.rateLimit = &limit;
    settings.stop = &stop;
    RateGuard guard;
    guard.Install(nullptr, settings);
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.Raise();
    });
    const Clock::time_point begin = Clock::now();
    EXPECT_FALSE(guard.PayLimit(std::int64_t{1024} * 3600));  // an hour's worth
    EXPECT_LT(Clock::now() - begin, 5s);
}

}  // namespace
}  // namespace engine
