#include "ui/ui_status_bar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct StatusBarTest : ::testing::Test {
    std::vector<int> kinds;
    StatusBarTest()
    {
        ui_status_clear_temp_callbacks();
        ui_status_register_temp_callback([this](int kind) { kinds.push_back(kind); });
    }
    ~StatusBarTest() override { ui_status_clear_temp_callbacks(); }

    struct Reading {
        double bed, bed_target, nozzle, nozzle_target;
    };
    int update(const Reading& r) { return ui_status_temps_update(r.bed, r.bed_target, r.nozzle, r.nozzle_target); }
};

// Each row is one pass of the bar; the kind told (-1: nobody) after it.
TEST_F(StatusBarTest, ListenersHearTheFirstValueThatMovedTwoDegreesFromWhatTheyWereLastTold)
{
    struct Step {
        const char* what;
        Reading reading;
        int told;
    };
    const Step steps[] = {
        {"a warm machine is told at once", {25.0, 0, 25.0, 0}, UI_TEMP_NOZZLE},
        {"whole degrees: 26 is one from 25", {26.9, 0, 25.0, 0}, -1},
        {"27 is two from the 25 last told", {27.2, 0, 25.0, 0}, UI_TEMP_BED},
        {"one above", {27.0, 0, 26.0, 0}, -1},
        {"one below the 25 last told", {27.0, 0, 24.0, 0}, -1},
        {"down counts as well", {27.0, 0, 23.0, 0}, UI_TEMP_NOZZLE},
        {"a bed target", {27.0, 60, 23.0, 0}, UI_TEMP_BED_TARGET},
        {"a nozzle target", {27.0, 60, 23.0, 210}, UI_TEMP_NOZZLE_TARGET},
        {"one degree of target", {27.0, 60, 23.0, 211}, -1},
        {"to 200 (against 23)", {27.0, 60, 200.0, 211}, UI_TEMP_NOZZLE},
        {"200 to 201.9 is one whole degree", {27.0, 60, 201.9, 211}, -1},
        {"200.9 to 202.0 is two", {27.0, 60, 202.0, 211}, UI_TEMP_NOZZLE},
        // Nozzle and bed target both move by 5: only the nozzle is told, and
        // the bed target is stored with it.
        {"two values in one pass", {27.0, 65, 207.0, 211}, UI_TEMP_NOZZLE},
        {"the bed target stored with it", {27.0, 65, 207.0, 211}, -1},
        // The order of the checks: nozzle, bed, bed target, nozzle target.
        {"bed before both targets", {30.0, 70, 207.0, 216}, UI_TEMP_BED},
        {"bed target before nozzle target", {30.0, 75, 207.0, 221}, UI_TEMP_BED_TARGET},
    };
    for (const Step& step : steps) {
        kinds.clear();
        EXPECT_EQ(update(step.reading), step.told) << step.what;
        std::vector<int> expected;
        if (step.told >= 0)
            expected.push_back(step.told);
        EXPECT_EQ(kinds, expected) << step.what;
    }
}

// The getters give what was read last, told or not, truncated.
TEST_F(StatusBarTest, GettersGiveTheValuesReadLast)
{
    update({27.0, 60, 23.0, 210});
    update({27.9, 60.5, 23.2, 211.7});
    int bed = 0, bed_target = 0, nozzle = 0, nozzle_target = 0;
    EXPECT_EQ(ui_status_get_bed_temp(&bed), 0);
    EXPECT_EQ(ui_status_get_bed_target(&bed_target), 0);
    EXPECT_EQ(ui_status_get_nozzle_temp(&nozzle), 0);
    EXPECT_EQ(ui_status_get_nozzle_target(&nozzle_target), 0);
    EXPECT_EQ(bed, 27);
    EXPECT_EQ(bed_target, 60);
    EXPECT_EQ(nozzle, 23);
    EXPECT_EQ(nozzle_target, 211);
}

// The listeners run in slot order with the kind, the cloud client's form
// (no kind) among them; a 17th is refused and never called.
TEST_F(StatusBarTest, SixteenListenersHearInSlotOrderTheSeventeenthIsRefused)
{
    std::string order;
    EXPECT_EQ(ui_status_register_temp_callback([&order] { order += "c"; }), 0);
    for (int i = 2; i < 16; i++)
        EXPECT_EQ(ui_status_register_temp_callback([&order, i](int kind) {
                      if (i == 2)
                          order += "k" + std::to_string(kind);
                  }),
                  0);
    EXPECT_EQ(ui_status_register_temp_callback([&order](int) { order += "X"; }), -1);
    EXPECT_EQ(ui_status_register_temp_callback([&order] { order += "X"; }), -1);
    EXPECT_EQ(ui_status_notify_temp_callbacks(UI_TEMP_BED_TARGET), 0);
    EXPECT_EQ(kinds, std::vector<int>{UI_TEMP_BED_TARGET});
    EXPECT_EQ(order, "ck2");
}

} // namespace
