// The one listener table of the modules: slots filled first to last, a
// seventeenth listener refused without touching the others, notification in
// slot order with the arguments as given, and a cleared table that takes
// sixteen again.
#include "platform/listener_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ListenerSlots, FullTableRefusesAndKeepsItsListenersUntilCleared)
{
    ListenerSlots<void(unsigned, const std::string&)> table;
    std::vector<std::string> heard;
    for (int slot = 0; slot < ListenerSlots<void()>::SLOTS; ++slot) {
        auto listener = [&heard, slot](unsigned code, const std::string& text) {
            heard.push_back(std::to_string(slot) + ":" + std::to_string(code) + text);
        };
        EXPECT_EQ(table.add(listener), 0);
    }
    EXPECT_EQ(table.add([&heard](unsigned, const std::string&) { heard.push_back("refused"); }), -1);
    table.notify(7, "x");
    ASSERT_EQ(heard.size(), 16u);
    EXPECT_EQ(heard.front(), "0:7x");
    EXPECT_EQ(heard.back(), "15:7x");

    table.clear();
    heard.clear();
    table.notify(1, "y");
    EXPECT_TRUE(heard.empty());
    for (int slot = 0; slot < ListenerSlots<void()>::SLOTS; ++slot)
        EXPECT_EQ(table.add([&heard](unsigned, const std::string&) { heard.push_back("again"); }), 0);
    table.notify(2, "z");
    EXPECT_EQ(heard.size(), 16u);
}

TEST(ListenerSlots, AnEmptyFunctionLeavesItsSlotFree)
{
    ListenerSlots<void()> table;
    int calls = 0;
    EXPECT_EQ(table.add(nullptr), 0);
    for (int slot = 0; slot < ListenerSlots<void()>::SLOTS; ++slot)
        EXPECT_EQ(table.add([&calls] { ++calls; }), 0) << slot;
    EXPECT_EQ(table.add([&calls] { ++calls; }), -1);
    table.notify();
    EXPECT_EQ(calls, 16);
}
