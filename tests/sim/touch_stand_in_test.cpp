// The touch panel's script as the interface reads it: each read takes samples
// until there is none, as the input driver does, and must still see a press
// that the script lifts at once.
#include "sim/devices/touch_stand_in.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The samples one read takes, as "x y pressure" apart by ", ".
std::string one_read(SimTouchPanel* panel)
{
    std::string taken;
    SimTouchSample sample;
    while (panel->read(&sample))
        taken += (taken.empty() ? "" : ", ") + std::to_string(sample.x) + " " + std::to_string(sample.y) + " " +
                 std::to_string(sample.pressure);
    return taken;
}

TEST(SimTouchPanel, EachPressAndLiftReachesARead)
{
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> reads;  // the last one finds nothing
    };
    const Case cases[] = {
        {"a press lifted at once", "10 20 200\n10 20 0\n", {"10 20 200", "10 20 0", ""}},
        {"a drag: one read takes it whole", "1 1 200\n2 2 200\n3 3 150\n", {"1 1 200, 2 2 200, 3 3 150", ""}},
        {"a drag lifted", "1 1 200\n2 2 200\n2 2 0\n", {"1 1 200, 2 2 200", "2 2 0", ""}},
        {"two taps", "1 1 200\n1 1 0\n5 5 200\n5 5 0\n", {"1 1 200", "1 1 0", "5 5 200", "5 5 0", ""}},
        {"a lift with no press", "7 8 0\n7 8 0\n", {"7 8 0, 7 8 0", ""}},
        {"a malformed line is passed over", "x y\n4 4 200\n", {"4 4 200", ""}},
        {"a line still being written waits", "4 4 200\n5 5", {"4 4 200", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDeviceRoot root;
        root.write_file("/dev/input/event0", "");
        SimTouchPanel panel;
        ASSERT_TRUE(panel.open("/dev/input/event0"));
        root.write_file("/dev/input/event0", c.script);
        for (const std::string& read : c.reads)
            EXPECT_EQ(one_read(&panel), read);
    }
}

// Samples appended between reads are taken by the next read, after a read
// that found nothing as well as after one that took a sample.
TEST(SimTouchPanel, SamplesAppendedLaterAreTaken)
{
    TempDeviceRoot root;
    root.write_file("/dev/input/event0", "");
    SimTouchPanel panel;
    ASSERT_TRUE(panel.open("/dev/input/event0"));
    EXPECT_EQ(one_read(&panel), "");
    ASSERT_TRUE(sim_touch_append("/dev/input/event0", 3, 4, 200));
    EXPECT_EQ(one_read(&panel), "3 4 200");
    ASSERT_TRUE(sim_touch_append("/dev/input/event0", 3, 4, 0));
    ASSERT_TRUE(sim_touch_append("/dev/input/event0", 6, 6, 200));
    EXPECT_EQ(one_read(&panel), "3 4 0");
    EXPECT_EQ(one_read(&panel), "6 6 200");
    EXPECT_EQ(one_read(&panel), "");

    SimTouchPanel missing;
    EXPECT_FALSE(missing.open("/dev/input/event1"));
}

// A printer started again on the same root opens the script its first run
// left: the panel reports only what is touched from then on, never the
// earlier run's taps.
TEST(SimTouchPanel, SamplesFromBeforeTheOpenAreNotReplayed)
{
    TempDeviceRoot root;
    root.write_file("/dev/input/event0", "10 20 200\n10 20 0\n30 40 200\n30 40 0\n");
    SimTouchPanel panel;
    ASSERT_TRUE(panel.open("/dev/input/event0"));
    EXPECT_EQ(one_read(&panel), "");
    ASSERT_TRUE(sim_touch_append("/dev/input/event0", 5, 6, 200));
    EXPECT_EQ(one_read(&panel), "5 6 200");
    // Opened again, as by the next run: nothing is left to take.
    ASSERT_TRUE(panel.open("/dev/input/event0"));
    EXPECT_EQ(one_read(&panel), "");
}

} // namespace
