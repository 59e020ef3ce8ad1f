#include "platform/clock.h"

#include <gtest/gtest.h>

TEST(UtilsGetMs, SixtyFourBitArithmetic)
{
    EXPECT_EQ(utils_timespec_ms(0, 999999), 0u);
    EXPECT_EQ(utils_timespec_ms(1, 999999999), 1999u);
    // Thirty days of uptime lie far beyond 2^31 ms and do not wrap.
    EXPECT_EQ(utils_timespec_ms(30LL * 86400, 0), 2592000000ULL);
    EXPECT_EQ(utils_timespec_ms(2147484LL, 0), 2147484000ULL);
}

TEST(UtilsGetMs, NeverGoesBackwards)
{
    uint64_t first = utils_get_ms();
    uint64_t second = utils_get_ms();
    EXPECT_LE(first, second);
}
