#include "platform/qm_net.h"

#include <gtest/gtest.h>

TEST(NetCounting, FifteenMissesKeepTheFlagAndTheSixteenthClearsIt)
{
    int flag = 0, misses = 0;
    EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 0), 0);  // a miss while clear changes nothing
    EXPECT_EQ(misses, 0);
    EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 1), 1);
    EXPECT_EQ(flag, 1);
    for (int i = 1; i <= 15; ++i)
        EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 0), 0) << i;
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 0), 1);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(misses, 0);
}

TEST(NetCounting, ASuccessInBetweenStartsTheCountAgain)
{
    int flag = 1, misses = 0;
    for (int i = 0; i < 10; ++i)
        qm_net_count_cycle(&flag, &misses, 15, 0);
    EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 1), 0);  // already set: no change to report
    EXPECT_EQ(misses, 0);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(qm_net_count_cycle(&flag, &misses, 15, 0), 0);
    EXPECT_EQ(flag, 1);
}
