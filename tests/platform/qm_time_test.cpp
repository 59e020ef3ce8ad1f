#include "platform/qm_time.h"

#include "tests/support/settable_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

TEST(QmTimeIsElapsed, OnlyPastTheInterval)
{
    struct Case {
        uint64_t start, now, interval;
        int elapsed;
    } cases[] = {
        {1000, 1000, 0, 0},      // no time at all
        {1000, 1001, 0, 1},
        {1000, 1050, 50, 0},     // exactly the interval is not yet elapsed
        {1000, 1051, 50, 1},     // one millisecond later it is
        {1000, 999, 50, 1},      // a start after now wraps to a huge difference
        {UINT64_MAX - 10, 20, 30, 1},  // 31 ms across the wrap of the counter
        {UINT64_MAX - 10, 20, 31, 0},
        {UINT64_MAX - 10, 21, 31, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qm_time_is_elapsed(c.start, c.now, c.interval), c.elapsed)
            << c.start << " " << c.now << " " << c.interval;
}

TEST(QmTimeClocks, FollowTheInstalledSource)
{
    {
        SettableClock clock(5000, 1700000000LL * 1000000 + 250000);
        EXPECT_EQ(qm_time_monotonic_ms(), 5000u);
        EXPECT_EQ(qm_time_monotonic_us(), 5000000u);
        clock.advance_ms(60);
        EXPECT_EQ(qm_time_monotonic_ms(), 5060u);
        EXPECT_EQ(qm_time_now(), 1700000000);
        struct tm utc = qm_time_gmtime(qm_time_now());
        EXPECT_EQ(utc.tm_year + 1900, 2023);
        EXPECT_EQ(utc.tm_mon + 1, 11);
        EXPECT_EQ(utc.tm_mday, 14);
        EXPECT_EQ(utc.tm_hour, 22);
        EXPECT_EQ(utc.tm_min, 13);
        EXPECT_EQ(utc.tm_sec, 20);
        EXPECT_EQ(utc.tm_wday, 2);
    }
    // The system clock again once the source is gone.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t system_ms = utils_timespec_ms(ts.tv_sec, ts.tv_nsec);
    uint64_t ours = qm_time_monotonic_ms();
    EXPECT_LE(system_ms, ours);
    EXPECT_LT(ours - system_ms, 60000u);
}

TEST(QmTimeTimestamp, RisesStrictlyThroughAWallClockSetBack)
{
    // Above every value earlier tests of this process may have taken.
    const uint64_t earlier = qm_time_timestamp_ms();
    const int64_t base_us = static_cast<int64_t>(earlier + 10000) * 1000;
    SettableClock clock(1000, base_us);
    const uint64_t base_ms = static_cast<uint64_t>(base_us / 1000) + 2000;

    struct Step {
        int64_t wall_step_us;  // applied before the call
        uint64_t expected;     // relative to base_ms
    } steps[] = {
        {0, 0},                       // the wall clock plus 2 s
        {0, 1},                       // the same millisecond: one more
        {999, 2},                     // still within the millisecond after
        {1, 3},                       // the clock reached +1 ms, the last was +2
        {5000, 6},                    // +6 ms on the clock, above the last
        {-3600LL * 1000000, 7},       // set back an hour: rising by one
        {0, 8},
        {1000, 9},
        {3600LL * 1000000 + 5000, 12},  // the clock caught up and passed the last
    };
    for (const Step& s : steps) {
        clock.step_wall_us(s.wall_step_us);
        EXPECT_EQ(qm_time_timestamp_ms(), base_ms + s.expected) << s.wall_step_us;
    }
}

TEST(QmTimeTimestamp, UniqueAcrossThreads)
{
    SettableClock clock;  // the wall clock stands still: every value comes from the rule
    constexpr int THREADS = 4, CALLS = 500;
    std::vector<std::vector<uint64_t>> taken(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < CALLS; ++i)
                taken[t].push_back(qm_time_timestamp_ms());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::vector<uint64_t> all;
    for (const auto& values : taken) {
        for (size_t i = 1; i < values.size(); ++i)
            EXPECT_LT(values[i - 1], values[i]);
        all.insert(all.end(), values.begin(), values.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.back() - all.front(), static_cast<uint64_t>(THREADS * CALLS - 1));
}
