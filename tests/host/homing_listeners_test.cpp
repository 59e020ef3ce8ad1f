// The homing listener table: sixteen slots, filled first to last, each
// listener called in slot order with every code.
#include "host/homing_listeners.h"

#include <gtest/gtest.h>

#include <vector>

TEST(HomingListeners, SixteenSlotsHearEveryCodeInSlotOrder)
{
    homing_clear_listeners();
    std::vector<int> heard;
    for (int slot = 0; slot < HOMING_LISTENER_SLOTS; ++slot)
        EXPECT_EQ(homing_register_listener([&heard, slot](unsigned code) { heard.push_back(slot * 100 + static_cast<int>(code)); }), 0);
    EXPECT_EQ(homing_register_listener([&heard](unsigned) { heard.push_back(-1); }), -1) << "the table is full";
    EXPECT_EQ(homing_notify_listeners(13), 0);
    ASSERT_EQ(heard.size(), 16u);
    for (int slot = 0; slot < HOMING_LISTENER_SLOTS; ++slot)
        EXPECT_EQ(heard[static_cast<size_t>(slot)], slot * 100 + 13);
    homing_clear_listeners();
    heard.clear();
    homing_notify_listeners(3);
    EXPECT_TRUE(heard.empty());
}
