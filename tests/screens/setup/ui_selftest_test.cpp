#include "screens/setup/ui_selftest.h"

#include "host/homing_listeners.h"
#include "resonance/resonance_tester.h"
#include "screens/tools/ui_move.h"
#include "screens/tools/ui_preheat.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/screens/ui_tools_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string PASS = "S:/app/resources/images/241.png";
const std::string FAIL = "S:/app/resources/images/242.png";
const std::string HIDDEN = "hidden";

// What a mark shows: its picture, or "hidden".
std::string shown_mark(lv_obj_t* img)
{
    if (lv_obj_has_flag(img, LV_OBJ_FLAG_HIDDEN))
        return HIDDEN;
    const void* src = lv_img_get_src(img);
    return src != nullptr ? static_cast<const char*>(src) : "";
}

struct SelftestTest : UiToolsFixture {
    UiSelftestWidgets w = ui_selftest_widgets();
    SelftestTest()
    {
        ui_printer_api.stop_filament_load = [] { fake_heaters().calls.push_back("stop_load"); };
        // "M8822" on the host thread; the next pass opens step 1.
        ui_core_on_host_event(nullptr);
        screens.pass();
        screens.pass();
    }
    ~SelftestTest() override { ui_popup_dismiss_all(); }
    static std::string sensor_mark() { return shown_mark(ui_selftest_widgets().sensor_mark); }
    void open_step(int step)
    {
        lv_disp_load_scr(w.steps[step]);
        screens.pass();
        ui_sent_gcode();
    }
    // The retry box of the shown step's "中止", answered.
    void abort_and_choose(int step, int choice)
    {
        tap(w.abort[step]);
        screens.pass();
        ASSERT_NE(box_button(choice), nullptr);
        tap(box_button(choice));
    }
};

TEST_F(SelftestTest, StepOneHeatsAndHomesWithTheStatusBarHidden)
{
    EXPECT_STREQ(screens.shown(), "selftest_step1");
    EXPECT_TRUE(lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN));
    EXPECT_EQ(ui_sent_gcode(), (Lines{"M104 S175", "M140 S40", "G28"}));
    for (lv_obj_t* mark : w.homing_marks)
        EXPECT_EQ(shown_mark(mark), HIDDEN);
}

// Marks by homing code; step 2 follows only the homing-finished event, also
// after a failed axis.
TEST_F(SelftestTest, HomingMarksAndTheStepAfter)
{
    struct Case {
        std::vector<unsigned> codes;
        std::string marks[3];
        const char* screen;
    };
    const Case cases[] = {
        {{11, 0, 8}, {PASS, HIDDEN, HIDDEN}, "selftest_step1"},
        {{8, 9, 10}, {PASS, PASS, PASS}, "selftest_step1"},
        {{8, 9, 7}, {PASS, PASS, FAIL}, "selftest_step1"},
        {{5}, {FAIL, HIDDEN, HIDDEN}, "selftest_step1"},
        {{8, 9, 10, 12}, {PASS, PASS, PASS}, "selftest_step2"},
        {{8, 6, 12}, {PASS, FAIL, HIDDEN}, "selftest_step2"},
    };
    for (const Case& c : cases) {
        open_step(0);
        for (unsigned code : c.codes)
            ui_move_on_homing_event(code);  // the move page's listener
        screens.pass();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(shown_mark(w.homing_marks[i]), c.marks[i]) << c.codes.back() << " row " << i;
        EXPECT_STREQ(screens.shown(), c.screen) << c.codes.back();
        // A homing failure here is the wizard's mark, not the move page's box.
        EXPECT_EQ(ui_popup_ring_state().box, nullptr);
        EXPECT_EQ(take_lines(highest_priority_command_queue), Lines{});
    }
}

// Step 2 runs the part fan, and its sensor mark follows the filament sensor.
TEST_F(SelftestTest, SensorMarkFollowsTheSensor)
{
    open_step(1);
    lv_disp_load_scr(w.steps[0]);
    screens.pass();
    ui_sent_gcode();
    lv_disp_load_scr(w.steps[1]);
    screens.pass();
    EXPECT_EQ(ui_sent_gcode(), Lines{"M106 S255"});
    struct Case {
        const char* value;
        const std::string& mark;
    };
    for (const Case& c : {Case{"1\n", FAIL}, Case{"0\n", PASS}, Case{"1\n", FAIL}}) {
        root.write_file("/sys/class/gpio/gpio135/value", c.value);
        screens.pass();
        EXPECT_EQ(sensor_mark(), c.mark) << c.value;
    }
    tap(w.yes[1]);
    EXPECT_STREQ(screens.shown(), "selftest_step3");
}

// A heater fault on any step marks its row of step 3 and switches both
// heaters off at once; the preheat page's box and stop do not come.
TEST_F(SelftestTest, HeaterFaultsMarkTheRowAndSwitchHeatersOff)
{
    struct Case {
        int step;
        int code;
        int row;
    };
    const Case cases[] = {
        {0, UI_HEATER_FAULT_NOZZLE_SENSOR, 0}, {1, UI_HEATER_FAULT_BED_HEATING, 1},
        {2, UI_HEATER_FAULT_NOZZLE_HEATING, 0}, {2, UI_HEATER_FAULT_BED_SENSOR, 1},
    };
    fake_heaters().nozzle_target = 175;
    fake_heaters().bed_target = 40;
    for (const Case& c : cases) {
        open_step(c.step);
        take_lines(highest_priority_command_queue);
        ui_preheat_on_heater_fault(c.code);
        screens.pass();
        EXPECT_EQ(take_lines(highest_priority_command_queue), (Lines{"M104 S0", "M140 S0"})) << c.code;
        EXPECT_EQ(shown_mark(w.step3_marks[c.row]), FAIL) << c.code;
        // Step 3 keeps the failed row, even once the heaters read above
        // their zero targets.
        fake_heaters().nozzle_target = 0;
        fake_heaters().bed_target = 0;
        open_step(2);
        screens.pass();
        EXPECT_EQ(shown_mark(w.step3_marks[c.row]), FAIL) << c.code;
        EXPECT_EQ(shown_mark(w.step3_marks[1 - c.row]), PASS) << c.code;
        EXPECT_EQ(ui_sent_gcode(), Lines{}) << "no resonance test after a heater fault";
        EXPECT_EQ(ui_popup_ring_state().box, nullptr);
        abort_and_choose(2, 0);
        fake_heaters().nozzle_target = 175;
        fake_heaters().bed_target = 40;
    }
}

// Rows 1 and 2 show the temperatures and pass as they arrive; with both
// targets 0 they pass at once. The resonance script follows on the next pass
// and is sent once per test, also after a retry of step 3.
TEST_F(SelftestTest, HeatingRowsAndTheResonanceScript)
{
    struct Case {
        double nozzle, nozzle_target, bed, bed_target;
        const char* row1;
        std::string marks[2];
    };
    const Case cases[] = {
        {25, 175, 24, 40, "1.喷嘴升温   25/175", {HIDDEN, HIDDEN}},
        {173.5, 175, 30, 40, "1.喷嘴升温   173/175", {PASS, HIDDEN}},
        {0, 0, 0, 0, "1.喷嘴升温   0/0", {PASS, PASS}},
    };
    for (const Case& c : cases) {
        fake_heaters().nozzle = c.nozzle;
        fake_heaters().nozzle_target = c.nozzle_target;
        fake_heaters().bed = c.bed;
        fake_heaters().bed_target = c.bed_target;
        open_step(2);
        EXPECT_STREQ(lv_label_get_text(w.heat_rows[0]), c.row1);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(shown_mark(w.step3_marks[i]), c.marks[i]) << c.row1;
        const bool both = c.marks[1] == PASS;
        screens.pass();
        EXPECT_EQ(ui_sent_gcode(), both ? Lines{"SHAPER_CALIBRATE_SCRIPT_ENGINEERING"} : Lines{}) << c.row1;
        EXPECT_EQ(ui_selftest_shaper_started, both ? 1 : 0);
        if (!both)
            abort_and_choose(2, 0);
    }
    // A retry of step 3 hides its marks but does not run the script again.
    abort_and_choose(2, 1);
    EXPECT_STREQ(screens.shown(), "selftest_step3");
    EXPECT_EQ(shown_mark(w.step3_marks[0]), HIDDEN);
    screens.pass();
    screens.pass();
    EXPECT_EQ(ui_sent_gcode(), Lines{});
    EXPECT_EQ(shown_mark(w.step3_marks[0]), HIDDEN);
}

// Resonance progress marks rows 3 and 4; the Y axis done turns the extruder.
TEST_F(SelftestTest, ResonanceMarks)
{
    struct Case {
        int code;
        int row;
        const std::string& mark;
        Lines sent;
    };
    const Case cases[] = {
        {RESONANCE_X_ACCEL_FAILED, 2, FAIL, {}},
        {RESONANCE_Y_ACCEL_FAILED, 3, FAIL, {}},
        {RESONANCE_Y_STARTED, 2, PASS, {}},
        {RESONANCE_SCRIPT_DONE, 3, PASS, {"LOAD_FILAMENT TEMPERATURE=175 SPEED=300"}},
    };
    fake_heaters().nozzle_target = 175;  // rows 1 and 2 stay pending
    fake_heaters().bed_target = 40;
    for (const Case& c : cases) {
        open_step(2);
        ResonanceTester::notify(RESONANCE_X_STARTED);
        ResonanceTester::notify(c.code);
        screens.pass();
        EXPECT_EQ(shown_mark(w.step3_marks[c.row]), c.mark) << c.code;
        EXPECT_EQ(ui_sent_gcode(), c.sent) << c.code;
    }
}

// Finish, and abort from any step's retry box, switch both heaters off,
// stop a filament load and return to the main screen with the status bar.
TEST_F(SelftestTest, FinishAndAbortEndTheTest)
{
    struct Case {
        int step;
        bool finish;
    };
    fake_heaters().nozzle_target = 175;  // no resonance script meanwhile
    fake_heaters().bed_target = 40;
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, false}, Case{2, true}}) {
        open_step(c.step);
        lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
        fake_heaters().calls.clear();
        ui_selftest_shaper_started = 1;
        if (c.finish)
            tap(w.yes[2]);
        else
            abort_and_choose(c.step, 0);
        EXPECT_EQ(ui_sent_gcode(), (Lines{"M104 S0", "M140 S0"})) << c.step;
        EXPECT_EQ(fake_heaters().calls, Lines{"stop_load"}) << c.step;
        EXPECT_STREQ(screens.shown(), "main") << c.step;
        EXPECT_FALSE(lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN)) << c.step;
        EXPECT_EQ(ui_selftest_shaper_started, 0);
    }
}

// Retry restarts the shown step: step 1 heats and homes again.
TEST_F(SelftestTest, RetryRestartsTheStep)
{
    ui_sent_gcode();
    abort_and_choose(0, 1);
    EXPECT_STREQ(screens.shown(), "selftest_step1");
    EXPECT_EQ(ui_sent_gcode(), (Lines{"M104 S175", "M140 S40", "G28"}));
}

} // namespace
