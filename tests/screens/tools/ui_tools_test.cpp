#include "screens/tools/ui_filament.h"
#include "screens/tools/ui_preheat.h"
#include "screens/ui_main_tabs.h"
#include "screens/tools/ui_tools.h"

#include "platform/command_runner.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/screens/ui_tools_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int LENGTHS[3] = {25, 50, 100};

struct ToolsTabTest : UiToolsFixture {};

// Each sub-tab sends the extrusion mode it needs; the icons and captions
// follow the active one.
TEST_F(ToolsTabTest, SubTabsSwitchTheExtrusionMode)
{
    struct Step {
        int subtab;
        const char* line;
        const char* caption;
    };
    const Step steps[] = {
        {UI_TOOLS_FILAMENT, "M83", "Filament"},
        {UI_TOOLS_PREHEAT, "M82", "Preheat"},
        {UI_TOOLS_FILAMENT, "M83", "Filament"},
        {UI_TOOLS_CONTROL, "M82", "control"},
    };
    lv_obj_t* bar = lv_tabview_get_tab_btns(ui_tools_tabview());
    const char* active[3] = {"tools_preheat_pressed.png", "tools_nozzle_pressed.png", "tools_expand_pressed.png"};
    const char* normal[3] = {"tools_preheat.png", "tools_nozzle.png", "tools_expand.png"};
    for (const Step& step : steps) {
        show_subtab(step.subtab);
        EXPECT_EQ(ui_tools_active_subtab(), step.subtab);
        EXPECT_EQ(ui_sent_gcode(), Lines{step.line}) << step.caption;
        EXPECT_STREQ(screens.shown(), "main");
        for (int i = 0; i < 3; ++i) {
            lv_obj_t* icon = lv_obj_get_child(bar, i);
            EXPECT_EQ(src_of(icon), std::string("S:/app/resources/images/") + (i == step.subtab ? active[i] : normal[i]));
            lv_obj_t* caption = lv_obj_get_child(icon, 0);
            EXPECT_EQ(lv_obj_has_flag(caption, LV_OBJ_FLAG_HIDDEN), i != step.subtab) << step.caption << " " << i;
        }
        EXPECT_NE(UiHarness::find_by_text(step.caption), nullptr) << step.caption;
    }
}

// Entering the Tools tab sends the mode of the sub-tab left active there;
// leaving it sends absolute extrusion.
TEST_F(ToolsTabTest, MainTabsSendTheModeOfTheSubTabLeftActive)
{
    struct Step {
        const char* what;
        int main_tab;  // -1: a sub-tab instead
        int subtab;
        const char* line;
    };
    const Step steps[] = {
        {"Filament sub-tab", -1, UI_TOOLS_FILAMENT, "M83"},
        {"to Print", UI_MAIN_TAB_PRINT, 0, "M82"},
        {"back to Tools on Filament", UI_MAIN_TAB_TOOLS, 0, "M83"},
        {"to Settings", UI_MAIN_TAB_SETTINGS, 0, "M82"},
        {"back to Tools on Filament again", UI_MAIN_TAB_TOOLS, 0, "M83"},
        {"Preheat sub-tab", -1, UI_TOOLS_PREHEAT, "M82"},
        {"to Print", UI_MAIN_TAB_PRINT, 0, "M82"},
        {"back to Tools on Preheat", UI_MAIN_TAB_TOOLS, 0, "M82"},
    };
    for (const Step& step : steps) {
        if (step.main_tab >= 0) {
            screens.ui.tap(ui_main_tab_icon(step.main_tab));
            screens.ui.advance(10);
        } else {
            show_subtab(step.subtab);
        }
        EXPECT_EQ(ui_sent_gcode(), Lines{step.line}) << step.what;
    }
    EXPECT_TRUE(ui_tools_filament_subtab_active() == false);
}

// The control page's confirm boxes: Cancel goes back to the main screen
// with the Control sub-tab still active and sends nothing; Confirm opens the
// page. Module Calibration asks nothing.
TEST_F(ToolsTabTest, ControlPageConfirmsBeforeItsCalibrations)
{
    struct Case {
        const char* what;
        lv_obj_t* UiControlWidgets::*button;
        const char* message;
        int choice;
        const char* shown_after;
        Lines sent;  // the control page sends nothing; the page it opens starts its run
    };
    const Case cases[] = {
        {"auto-level cancelled", &UiControlWidgets::autolevel, "Are you sure you want to probe hotbed？", 0, "main", {}},
        {"auto-level confirmed", &UiControlWidgets::autolevel, "Are you sure you want to probe hotbed？", 1,
         "autolevel", {"G29"}},
        {"vibration cancelled", &UiControlWidgets::vibration, "Are you sure you want to detect resonance frequency?",
         0, "main", {}},
        {"vibration confirmed", &UiControlWidgets::vibration, "Are you sure you want to detect resonance frequency?",
         1, "vibration", {"SHAPER_CALIBRATE_SCRIPT"}},
    };
    for (const Case& c : cases) {
        screens.show("main");
        show_subtab(UI_TOOLS_CONTROL);
        ui_sent_gcode();
        tap(ui_control_widgets().*c.button);
        ASSERT_TRUE(box_shows(c.message)) << c.what;
        int beeps = buzzer_record().requests;
        click(box_button(c.choice));
        screens.pass();
        EXPECT_STREQ(screens.shown(), c.shown_after) << c.what;
        EXPECT_EQ(ui_tools_active_subtab(), UI_TOOLS_CONTROL) << c.what;
        EXPECT_EQ(ui_sent_gcode(), c.sent) << c.what << ": no G29 from the control page, nor any other line";
        EXPECT_GT(buzzer_record().requests, beeps) << c.what;
        EXPECT_EQ(ui_popup_ring_state().box, nullptr) << c.what;
    }
}

struct PreheatTest : UiToolsFixture {
    UiPreheatWidgets w = ui_preheat_widgets();
    static std::string text(lv_obj_t* label) { return lv_label_get_text(label); }
};

// The presets queue the nozzle line before the bed line.
TEST_F(PreheatTest, PresetsQueueTheNozzleLineFirst)
{
    struct Case {
        lv_obj_t* UiPreheatWidgets::*button;
        Lines lines;
    };
    const Case cases[] = {
        {&UiPreheatWidgets::pla, {"M104 S210", "M140 S60"}},
        {&UiPreheatWidgets::abs, {"M104 S230", "M140 S90"}},
        {&UiPreheatWidgets::cool, {"M104 S0", "M140 S0"}},
    };
    for (const Case& c : cases) {
        tap(w.*c.button);
        EXPECT_EQ(ui_sent_gcode(), c.lines) << c.lines[0];
    }
}

TEST_F(PreheatTest, ClampTestsTheUpperBoundFirst)
{
    struct Case {
        int value, upper, lower, result;
    };
    for (const Case& c : {Case{300, 270, 0, 270}, Case{270, 270, 0, 270}, Case{-5, 270, 0, 0}, Case{0, 270, 0, 0},
                          Case{150, 270, 0, 150}, Case{5, 0, 10, 0}}) {
        EXPECT_EQ(ui_clamp_int(c.value, c.upper, c.lower), c.result) << c.value << " " << c.upper << " " << c.lower;
    }
}

// The fields show the heaters' values truncated toward zero.
TEST_F(PreheatTest, FieldsShowWholeDegrees)
{
    fake_heaters().nozzle = 209.9;
    fake_heaters().nozzle_target = 210;
    fake_heaters().bed = -0.5;
    fake_heaters().bed_target = 60.7;
    screens.pass();
    EXPECT_EQ(text(w.nozzle.current), "209");
    EXPECT_EQ(text(w.nozzle.target), "210");
    EXPECT_EQ(text(w.bed.current), "0");
    EXPECT_EQ(text(w.bed.target), "60");
    // The current value sits left of the "/", the target right of it.
    lv_area_t current, slash, target;
    lv_obj_get_coords(w.nozzle.current, &current);
    lv_obj_get_coords(w.nozzle.slash, &slash);
    lv_obj_get_coords(w.nozzle.target, &target);
    EXPECT_LT(current.x2, slash.x1);
    EXPECT_GT(target.x1, slash.x2);
}

// A typed target: the field opens the keypad with the target shown; the
// result is bounded to 0..max_temp - 15 at the next pass of the page that
// opened it, and other pages' results are left alone.
TEST_F(PreheatTest, TypedTargetsAreBoundedByTheConfiguredMaximum)
{
    fake_heaters().nozzle_target = 205.8;
    fake_heaters().bed_target = 60;
    screens.pass();
    tap(w.nozzle.button);
    EXPECT_STREQ(screens.shown(), "keypad");
    EXPECT_EQ(ui_keypad_field, 4);
    EXPECT_EQ(ui_keypad_value, 205);
    EXPECT_EQ(ui_entry_return_screen, ui_main_screen_obj());
    screens.show("main");
    tap(w.bed.button);
    EXPECT_EQ(ui_keypad_field, 3);
    EXPECT_EQ(ui_keypad_value, 60);
    screens.show("main");

    struct Case {
        int field, result;
        const char* call;  // null: left for another page
    };
    const Case cases[] = {
        {4, 300, "nozzle_target 270"}, {4, 400, "nozzle_target 270"}, {4, 270, "nozzle_target 270"},
        {4, 215, "nozzle_target 215"}, {4, -5, "nozzle_target 0"},    {3, 400, "bed_target 110"},
        {3, 60, "bed_target 60"},      {3, -1, "bed_target 0"},       {5, 400, "nozzle_target 270"},
        {7, 50, nullptr},
    };
    for (const Case& c : cases) {
        fake_heaters().calls.clear();
        ui_keypad_result = c.result;
        ui_keypad_result_field = c.field;
        screens.pass();
        if (c.call != nullptr) {
            EXPECT_EQ(fake_heaters().calls, Lines{c.call}) << c.field << " " << c.result;
            EXPECT_EQ(ui_keypad_result_field, 0);
        } else {
            EXPECT_EQ(fake_heaters().calls, Lines{});
            EXPECT_EQ(ui_keypad_result_field, c.field);
        }
    }
}

// Heater faults: a running print is stopped first, then the printer, on the
// highest-priority queue; the box names the fault and its button's reboot
// is recorded by the command runner, never run here.
TEST_F(PreheatTest, HeaterFaultsStopThePrinterAndOfferAReboot)
{
    struct Case {
        int code;
        bool printing;
        const char* message;
    };
    const Case cases[] = {
        {0, false, "Hotbed heating abnormally, please check it and wiring"},
        {1, true, "Nozzle heating abnormally, please check it and wiring"},
        {2, true, "Hotbed NTC abnormal, please check it and wiring"},
        {3, false, "Nozzle NTC abnormal, please check it and wiring"},
    };
    for (const Case& c : cases) {
        screens.show("move");
        ui_print_started = c.printing ? 1 : 0;
        ui_preheat_on_heater_fault(c.code);
        ui_preheat_on_heater_fault(4);  // not a heater fault: ignored
        screens.pass();
        Lines urgent = c.printing ? Lines{"STOP_PRINT", "M112"} : Lines{"M112"};
        EXPECT_EQ(take_lines(highest_priority_command_queue), urgent) << c.code;
        EXPECT_EQ(ui_print_started.load(), 0);
        EXPECT_STREQ(screens.shown(), c.printing ? "main" : "move") << c.code;
        screens.pass();
        ASSERT_TRUE(box_shows(c.message)) << c.code;
        EXPECT_TRUE(box_shows("Warning: Troubleshooting in switch-off state")) << c.code;
        size_t recorded = command_runner_recorded().size();
        click(box_button(0));
        screens.pass();
        std::vector<std::string> commands = command_runner_recorded();
        ASSERT_EQ(commands.size(), recorded + 1) << c.code;
        EXPECT_EQ(commands.back(), "reboot");
        EXPECT_EQ(ui_preheat_queue.used(), 0u);
    }
    EXPECT_EQ(ui_sent_gcode(), Lines{});
}

// While a step of the factory self-test is shown, faults wait; the first
// pass with another screen handles them.
TEST_F(PreheatTest, FaultsWaitWhileTheSelfTestIsShown)
{
    for (const char* step : {"selftest_step1", "selftest_step2", "selftest_step3"}) {
        screens.show(step);
        ui_preheat_on_heater_fault(UI_HEATER_FAULT_NOZZLE_SENSOR);
        // The page's own update; the wizard, which takes them in a whole
        // pass, has its own tests.
        ui_preheat_update();
        ui_preheat_update();
        screens.ui.advance(10);
        EXPECT_EQ(take_lines(highest_priority_command_queue), Lines{}) << step;
        EXPECT_EQ(ui_popup_ring_state().box, nullptr) << step;
        screens.show("main");
        screens.pass();
        EXPECT_EQ(take_lines(highest_priority_command_queue), Lines{"M112"}) << step;
        screens.pass();
        EXPECT_TRUE(box_shows("Nozzle NTC abnormal, please check it and wiring")) << step;
        ui_popup_dismiss_all();
    }
}

// The heater reports its fault on each reading until the shutdown it asks
// for stops the readings: a fault reported twice gets one box and one stop.
TEST_F(PreheatTest, AFaultReportedTwiceGetsOneBox)
{
    screens.show("main");
    ui_preheat_on_heater_fault(UI_HEATER_FAULT_NOZZLE_SENSOR);
    ui_preheat_on_heater_fault(UI_HEATER_FAULT_NOZZLE_SENSOR);
    screens.pass();
    screens.pass();
    EXPECT_EQ(take_lines(highest_priority_command_queue), Lines{"M112"});
    EXPECT_TRUE(box_shows("Nozzle NTC abnormal, please check it and wiring"));
    EXPECT_EQ(ui_popup_ring_state().waiting, 1u);
    ui_popup_dismiss_all();
}

struct FilamentTest : UiToolsFixture {
    UiFilamentWidgets w = ui_filament_widgets();
    FilamentTest()
    {
        show_subtab(UI_TOOLS_FILAMENT);
        ui_sent_gcode();
    }
    void heaters(double nozzle, double target)
    {
        fake_heaters().nozzle = nozzle;
        fake_heaters().nozzle_target = target;
        screens.pass();
    }
};

// The lines of a hot nozzle at the default settings, and the heating line
// first when the heater is already off.
TEST_F(FilamentTest, ExtrudeAndRetractLines)
{
    struct Case {
        const char* what;
        double nozzle, target;
        int length_index;
        lv_obj_t* UiFilamentWidgets::*button;
        Lines lines;
    };
    const Case cases[] = {
        {"retract 50", 215, 210, 1, &UiFilamentWidgets::retract, {"G1 E5.00 I0 F300.00", "G1 E-50 I0 F300.00"}},
        {"extrude 50", 215, 210, 1, &UiFilamentWidgets::extrude, {"G1 E50 I0 F300.00"}},
        {"extrude 25", 210, 210, 0, &UiFilamentWidgets::extrude, {"G1 E25 I0 F300.00"}},
        {"extrude 100", 230, 230, 2, &UiFilamentWidgets::extrude, {"G1 E100 I0 F300.00"}},
        {"at 207 exactly", 207, 210, 0, &UiFilamentWidgets::extrude, {"G1 E25 I0 F300.00"}},
        {"hot, heater off", 215, 0, 0, &UiFilamentWidgets::extrude, {"M104 S210", "G1 E25 I0 F300.00"}},
        {"hot, target 206", 215, 206, 1, &UiFilamentWidgets::retract,
         {"M104 S210", "G1 E5.00 I0 F300.00", "G1 E-50 I0 F300.00"}},
    };
    for (const Case& c : cases) {
        heaters(c.nozzle, c.target);
        tap(w.lengths[c.length_index]);
        EXPECT_EQ(ui_filament_length, LENGTHS[c.length_index]);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(lv_obj_has_flag(w.highlights[i], LV_OBJ_FLAG_HIDDEN), i != c.length_index) << c.what;
        tap(w.*c.button);
        EXPECT_EQ(ui_sent_gcode(), c.lines) << c.what;
        EXPECT_EQ(ui_popup_ring_state().box, nullptr) << c.what;
    }
}

// Below 207 °C nothing moves: the notice offers to heat, and its button
// sends only the heating line.
TEST_F(FilamentTest, ColdNozzleOnlyPostsTheNotice)
{
    for (lv_obj_t* UiFilamentWidgets::*button : {&UiFilamentWidgets::extrude, &UiFilamentWidgets::retract}) {
        heaters(180, 0);
        tap(w.*button);
        screens.pass();
        EXPECT_EQ(ui_sent_gcode(), Lines{});
        ASSERT_TRUE(box_shows("The nozzletemp is low\nStart to heat up"));
        click(box_button(0));
        screens.pass();
        EXPECT_EQ(ui_sent_gcode(), Lines{"M104 S210"});
    }
    heaters(206.9, 210);
    tap(w.extrude);
    EXPECT_EQ(ui_sent_gcode(), Lines{});
    ui_popup_dismiss_all();
}

TEST_F(FilamentTest, PresetsAndTheFieldFollowTheNozzle)
{
    tap(w.pla);
    tap(w.abs);
    EXPECT_EQ(ui_sent_gcode(), (Lines{"M104 S210", "M104 S230"}));
    heaters(209.9, 210);
    EXPECT_STREQ(lv_label_get_text(w.current), "209");
    EXPECT_STREQ(lv_label_get_text(w.target), "210");
    tap(w.field);
    EXPECT_STREQ(screens.shown(), "keypad");
    EXPECT_EQ(ui_keypad_field, 5);
    EXPECT_EQ(ui_keypad_value, 210);
    // The field stops changing while the printing page is shown.
    screens.show("printing");
    heaters(150, 0);
    EXPECT_STREQ(lv_label_get_text(w.current), "209");
    screens.show("main");
    screens.pass();
    EXPECT_STREQ(lv_label_get_text(w.current), "150");
}

} // namespace
