#include "mcu/clock_ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct TicksCase {
    double ticks;
    uint64_t expected;
};

const uint64_t MAX_TICKS = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
const uint64_t MIN_TICKS = static_cast<uint64_t>(std::numeric_limits<int64_t>::min());

TEST(ClockTicks, TruncatesRoundsNearWholeTicksAndSaturates)
{
    const TicksCase cases[] = {
        {0.0, 0},
        {10.7, 10},
        {-10.7, static_cast<uint64_t>(int64_t{-10})},
        {std::nextafter(1000.0, 0.0), 1000},  // a hair below a tick is that tick
        {1e18, 1000000000000000000ull},
        // Beyond the signed 64-bit range: the nearest end, never an undefined cast.
        {9.3e18, MAX_TICKS},
        {1e30, MAX_TICKS},
        {-1e30, MIN_TICKS},
        {std::numeric_limits<double>::max(), MAX_TICKS},
        {std::numeric_limits<double>::infinity(), MAX_TICKS},
        {-std::numeric_limits<double>::infinity(), MIN_TICKS},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const TicksCase& c : cases)
        EXPECT_EQ(ticks_toward_zero(c.ticks), c.expected) << c.ticks;
}

} // namespace
