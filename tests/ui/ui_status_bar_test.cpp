#include "ui/ui_status_bar.h"

#include <gtest/gtest.h>

namespace {

struct StatusBarTest : ::testing::Test {
    int calls = 0;
    StatusBarTest()
    {
        ui_status_clear_temp_callbacks();
        ui_status_register_temp_callback([this] { calls++; });
    }
    ~StatusBarTest() override { ui_status_clear_temp_callbacks(); }
};

TEST_F(StatusBarTest, ListenersHearOfMovesOfTwoDegreesFromWhatTheyWereLastTold)
{
    struct Step {
        double bed, bed_target, nozzle, nozzle_target;
        int calls_after;
    };
    const Step steps[] = {
        {25.0, 0, 25.0, 0, 1},  // the first reading is always told
        {26.9, 0, 25.0, 0, 1},  // whole degrees: 26, one from 25
        {27.2, 0, 25.0, 0, 2},  // 27: two from the 25 last told
        {27.0, 0, 26.0, 0, 2},
        {27.0, 0, 24.0, 0, 2},  // one below the 25 last told
        {27.0, 0, 23.0, 0, 3},  // down counts as well
        {27.0, 60, 23.0, 0, 4},  // a target is a temperature too
        {27.0, 60, 23.0, 210, 5},
        {27.0, 60, 23.0, 211, 5},
    };
    for (const Step& step : steps) {
        ui_status_bar_update(step.bed, step.bed_target, step.nozzle, step.nozzle_target);
        EXPECT_EQ(calls, step.calls_after) << step.bed << " " << step.nozzle;
    }
    int bed = 0, bed_target = 0, nozzle = 0, nozzle_target = 0;
    ui_status_get_bed_temp(&bed);
    ui_status_get_bed_target(&bed_target);
    ui_status_get_nozzle_temp(&nozzle);
    ui_status_get_nozzle_target(&nozzle_target);
    EXPECT_EQ(bed, 27);
    EXPECT_EQ(bed_target, 60);
    EXPECT_EQ(nozzle, 23);
    EXPECT_EQ(nozzle_target, 211);  // the values are current even when nobody was told
}

TEST_F(StatusBarTest, SixteenListenersFitTheSeventeenthIsRefused)
{
    for (int i = 1; i < 16; i++)
        EXPECT_EQ(ui_status_register_temp_callback([] {}), 0);
    EXPECT_EQ(ui_status_register_temp_callback([] {}), -1);
}

} // namespace
