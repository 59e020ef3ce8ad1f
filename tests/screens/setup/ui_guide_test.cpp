#include "screens/setup/ui_guide.h"

#include "host/homing_listeners.h"
#include "motion/load_filament.h"
#include "resonance/resonance_tester.h"
#include "screens/ui_pending_links.h"
#include "screens/ui_settings.h"
#include "screens/settings/ui_vibration.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/screens/ui_tools_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t BLUE = 0xFF438DFF, DARK = 0xFF424242, INERT_TEXT = 0xFF8F8F8F, WHITE = 0xFFFFFFFF;
const std::string GUIDE_IMAGES = "S:/app/resources/images/";
const std::string TEST_MODEL = "/mnt/UDISK/test model/Shark Beer Bottle Opener-12m.gcode";

std::string src(lv_obj_t* img)
{
    const void* shown = lv_img_get_src(img);
    return shown != nullptr ? static_cast<const char*>(shown) : "";
}

uint32_t bg(lv_obj_t* obj)
{
    return lv_obj_get_style_bg_color(obj, LV_PART_MAIN).full;
}

uint32_t text_colour(lv_obj_t* obj)
{
    return lv_obj_get_style_text_color(obj, LV_PART_MAIN).full;
}

bool status_bar_hidden()
{
    return lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
}

struct GuideTest : UiToolsFixture {
    UiGuideWidgets w = ui_guide_widgets();
    GuideTest()
    {
        ui_guide_homing_state = 0;
        ui_guide_load_state = 0;
        ui_guide_filament_loaded = 0;
        ui_settings.ui_filament_detect_enabled = 0;
    }
    ~GuideTest() override { ui_popup_dismiss_all(); }
    void open(const char* screen)
    {
        screens.show(screen);
        screens.pass();
    }
    // The guide's own vibration notice, answered with its button.
    void start_measurement()
    {
        screens.pass();
        ASSERT_NE(box_button(0), nullptr);
        tap(box_button(0));
    }
};

// The step rows of the self-test and auto-level pages stand with their left
// middle 51 pixels right of their marker's, at x 86, whatever the marker's
// picture: the pages built with the markers' pictures in place.
struct GuideStepsLayout : ::testing::Test {
    TempDeviceRoot root;
    UiPictures pictures{root, {"common_incomplete.png"}};
    UiScreens screens;
};

TEST_F(GuideStepsLayout, StepRowsStandBesideTheirMarkers)
{
    UiGuideWidgets w = ui_guide_widgets();
    for (UiGuideSteps* steps : {&w.selftest_steps, &w.level_steps}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_GT(lv_obj_get_width(steps->markers[i]), 0);
            lv_obj_t* row = lv_obj_get_parent(steps->step_labels[i]);
            lv_obj_update_layout(row);
            lv_area_t r, m;
            lv_obj_get_coords(row, &r);
            lv_obj_get_coords(steps->markers[i], &m);
            EXPECT_EQ(r.x1, 86);
            EXPECT_EQ(r.x1 - m.x1, 51);
            // Middle to middle, as the library aligns them.
            EXPECT_EQ(r.y1 - m.y1, (lv_area_get_height(&m) - lv_area_get_height(&r)) / 2);
        }
    }
}

// The progress line and dots of each framed page.
TEST_F(GuideTest, FramesShowTheProgressOfEachPage)
{
    struct Case {
        int frame;
        int done;
        int dots[5];
    };
    const Case cases[] = {
        {0, 0, {97, 98, 98, 98, 98}},   {1, 46, {99, 97, 98, 98, 98}},  {2, 99, {99, 99, 97, 98, 98}},
        {3, 154, {99, 99, 99, 97, 98}}, {4, 211, {99, 99, 99, 99, 97}},
    };
    for (const Case& c : cases) {
        const UiGuideFrame& f = w.frames[c.frame];
        EXPECT_EQ(lv_obj_has_flag(f.done, LV_OBJ_FLAG_HIDDEN), c.done == 0) << c.frame;
        if (c.done != 0) {
            EXPECT_EQ(lv_obj_get_style_width(f.done, LV_PART_MAIN), c.done) << c.frame;
            EXPECT_EQ(bg(f.done), BLUE);
        }
        EXPECT_EQ(lv_obj_has_flag(f.to_come, LV_OBJ_FLAG_HIDDEN), c.done == 216) << c.frame;
        EXPECT_EQ(lv_obj_get_style_width(f.to_come, LV_PART_MAIN), 216 - c.done) << c.frame;
        EXPECT_EQ(bg(f.to_come), 0xFF808080u);
        EXPECT_EQ(lv_obj_get_x(f.to_come), 30 + c.done) << c.frame;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(src(f.dots[i]), GUIDE_IMAGES + std::to_string(c.dots[i]) + ".png") << c.frame << " dot " << i;
    }
}

// The start page hides the status bar; NO returns to the main screen and
// sends nothing, YES goes on to the insert-U-disk page; both show the bar.
TEST_F(GuideTest, StartPageChoices)
{
    struct Case {
        lv_obj_t* UiGuideWidgets::*button;
        const char* next;
    };
    for (const Case& c : {Case{&UiGuideWidgets::start_no, "main"}, Case{&UiGuideWidgets::start_yes, "guide_udisk"}}) {
        open("guide_start");
        EXPECT_TRUE(status_bar_hidden());
        tap(w.*c.button);
        EXPECT_STREQ(screens.shown(), c.next);
        EXPECT_FALSE(status_bar_hidden()) << c.next;
        EXPECT_EQ(ui_sent_gcode(), Lines{}) << c.next;
        EXPECT_EQ(take_lines(highest_priority_command_queue), Lines{}) << c.next;
    }
}

// Entered from the more-settings "Guide" line the guide starts at the
// insert-U-disk page with the status bar shown; Next and Skip both lead to
// the self-test, which homes.
TEST_F(GuideTest, InsertUDiskPageLeadsToTheSelfTest)
{
    for (lv_obj_t* UiGuideWidgets::*button : {&UiGuideWidgets::udisk_next, &UiGuideWidgets::udisk_skip}) {
        lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
        open("guide_udisk");
        EXPECT_FALSE(status_bar_hidden());
        EXPECT_EQ(ui_sent_gcode(), Lines{});
        tap(w.*button);
        EXPECT_STREQ(screens.shown(), "guide_selftest");
        EXPECT_EQ(ui_sent_gcode(), Lines{"G28"});
        screens.show("main");
    }
}

// The self-test markers follow the host's homing codes; Finish is inert
// until homing has finished (code 12).
TEST_F(GuideTest, SelfTestMarkersFollowHoming)
{
    const std::string NOT = GUIDE_IMAGES + "common_incomplete.png", NOW = GUIDE_IMAGES + "common_afoot.png",
                      DONE = GUIDE_IMAGES + "common_complete.png";
    struct Case {
        unsigned code;
        std::string markers[3];
        bool finish;
    };
    const Case cases[] = {
        {11, {NOT, NOT, NOT}, false},  // homing started: no axis yet
        {0, {NOW, NOT, NOT}, false},   {8, {NOW, NOT, NOT}, false},   {1, {DONE, NOW, NOT}, false},
        {9, {DONE, NOW, NOT}, false},  {2, {DONE, DONE, NOW}, false},
        {10, {DONE, DONE, NOW}, false}, {12, {DONE, DONE, DONE}, true},
    };
    open("guide_selftest");
    ui_sent_gcode();
    const UiGuideSteps& s = w.selftest_steps;
    for (const Case& c : cases) {
        // The listener itself: another test of this program empties the
        // host's homing table.
        ui_guide_on_homing_event(c.code);
        screens.pass();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(src(s.markers[i]), c.markers[i]) << c.code << " marker " << i;
            EXPECT_EQ(lv_obj_get_x(s.markers[i]), c.markers[i] == NOW ? 30 : 35) << c.code;
            EXPECT_EQ(lv_obj_has_flag(s.numbers[i], LV_OBJ_FLAG_HIDDEN), c.markers[i] != NOT) << c.code;
            EXPECT_EQ(text_colour(s.step_labels[i]), c.markers[i] == NOT ? 0xFF999999u : WHITE) << c.code;
        }
        EXPECT_EQ(clickable(s.finish), c.finish) << c.code;
        EXPECT_EQ(bg(s.finish), c.finish ? BLUE : DARK) << c.code;
        EXPECT_EQ(text_colour(s.finish_label), c.finish ? WHITE : INERT_TEXT) << c.code;
    }
    tap(s.finish);
    EXPECT_STREQ(screens.shown(), "guide_level");
    EXPECT_EQ(ui_sent_gcode(), Lines{"G29"});
    // Leaving reset the self-test page for the next visit.
    EXPECT_EQ(src(s.markers[2]), NOT);
    EXPECT_FALSE(clickable(s.finish));
}

// An earlier homing's end is not this page's: it starts from nothing done.
TEST_F(GuideTest, SelfTestPageStartsFromNothingDone)
{
    const std::string NOT = GUIDE_IMAGES + "common_incomplete.png";
    ui_guide_on_homing_event(12);
    open("guide_selftest");
    screens.pass();
    screens.pass();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(src(w.selftest_steps.markers[i]), NOT) << i;
    EXPECT_FALSE(clickable(w.selftest_steps.finish));
}

// The load-filament page heats in relative extrusion; Extrude is inert
// until LOAD_FILAMENT reports the load temperature (code 1), and each tap
// then pushes 40 mm.
TEST_F(GuideTest, ExtrudeWaitsForTheLoadTemperature)
{
    struct Case {
        std::vector<int> steps;
        bool hot;
    };
    const Case cases[] = {
        {{}, false}, {{LOAD_HEATING}, false}, {{LOAD_HEATING, LOAD_AT_TEMPERATURE}, true},
        {{LOAD_HEATING, LOAD_AT_TEMPERATURE, LOAD_EXTRUDING, LOAD_STOPPED}, true},
        {{LOAD_HEATING, LOAD_AT_TEMPERATURE, LOAD_DONE}, false},
    };
    for (const Case& c : cases) {
        ui_guide_load_state = 0;
        open("guide_filament");
        EXPECT_EQ(ui_sent_gcode(), (Lines{"M83", "LOAD_FILAMENT TEMPERATURE=215 SPEED=300 ONLY_HEAT=1"}));
        for (int step : c.steps)
            extruder_notify_load_listeners(step);
        screens.pass();
        EXPECT_EQ(clickable(w.extrude), c.hot) << c.steps.size();
        EXPECT_EQ(bg(w.extrude), c.hot ? BLUE : DARK) << c.steps.size();
        EXPECT_EQ(text_colour(w.extrude_label), c.hot ? WHITE : INERT_TEXT);
        tap(w.extrude);
        tap(w.extrude);
        EXPECT_EQ(ui_sent_gcode(), c.hot ? (Lines{"G1 E40 F300", "G1 E40 F300"}) : Lines{}) << c.steps.size();
        screens.show("main");
    }
}

// Next and Skip cool the nozzle on the urgent queue, abort motion, return
// the host to absolute extrusion and open the vibration page; the Finish of
// that page leads to the test print only after Next.
TEST_F(GuideTest, NextOrSkipDecidesTheEndOfTheGuide)
{
    struct Case {
        lv_obj_t* UiGuideWidgets::*button;
        int loaded;
        const char* end;
    };
    for (const Case& c : {Case{&UiGuideWidgets::filament_next, 1, "guide_test_print"},
                          Case{&UiGuideWidgets::filament_skip, 0, "main"}}) {
        open("guide_filament");
        ui_sent_gcode();
        fake_heaters().calls.clear();
        tap(w.*c.button);
        EXPECT_EQ(take_lines(highest_priority_command_queue), Lines{"M104 S0"}) << c.end;
        EXPECT_EQ(fake_heaters().calls, Lines{"abort"});
        EXPECT_EQ(ui_sent_gcode(), Lines{"M82"});
        EXPECT_EQ(ui_guide_filament_loaded, c.loaded);
        EXPECT_STREQ(screens.shown(), "guide_shaper");
        EXPECT_FALSE(clickable(w.shaper_finish));
        start_measurement();
        EXPECT_EQ(ui_sent_gcode(), Lines{"SHAPER_CALIBRATE_SCRIPT"});
        ResonanceTester::notify(RESONANCE_SCRIPT_STARTED);
        ResonanceTester::notify(RESONANCE_X_STARTED);
        screens.pass();
        EXPECT_TRUE(lv_obj_has_flag(w.shaper_hint, LV_OBJ_FLAG_HIDDEN));
        EXPECT_EQ(src(w.shaper_picture), GUIDE_IMAGES + "94.png");
        ResonanceTester::notify(RESONANCE_X_DONE);
        ResonanceTester::notify(RESONANCE_Y_STARTED);
        screens.pass();
        EXPECT_FALSE(lv_obj_has_flag(w.shaper_hint, LV_OBJ_FLAG_HIDDEN));
        EXPECT_EQ(src(w.shaper_picture), GUIDE_IMAGES + "214.png");
        EXPECT_FALSE(clickable(w.shaper_finish));
        ResonanceTester::notify(RESONANCE_Y_DONE);
        ResonanceTester::notify(RESONANCE_SCRIPT_DONE);
        screens.pass();
        EXPECT_TRUE(clickable(w.shaper_finish));
        tap(w.shaper_finish);
        EXPECT_STREQ(screens.shown(), c.end);
        EXPECT_EQ(ui_sent_gcode(), Lines{}) << c.end;
        screens.show("main");
    }
}

// A failed axis measurement ends the guide's vibration page with a short
// fault box naming the axis.
TEST_F(GuideTest, MeasurementFailureReturnsToTheMainScreen)
{
    struct Case {
        int code;
        const char* text_start;
    };
    for (const Case& c : {Case{RESONANCE_X_ACCEL_FAILED, "X"}, Case{RESONANCE_Y_ACCEL_FAILED, "Y"}}) {
        open("guide_shaper");
        start_measurement();
        ui_sent_gcode();
        ResonanceTester::notify(c.code);
        screens.pass();
        EXPECT_STREQ(screens.shown(), "main") << c.code;
        screens.pass();
        ASSERT_NE(ui_popup_ring_state().box, nullptr) << c.code;
        ui_popup_dismiss_all();
    }
}

// Progress of a measurement run elsewhere does not enable the guide's
// Finish on the next visit.
TEST_F(GuideTest, StaleMeasurementProgressIsDropped)
{
    screens.show("main");
    ResonanceTester::notify(RESONANCE_SCRIPT_DONE);
    screens.pass();
    open("guide_shaper");
    EXPECT_FALSE(clickable(w.shaper_finish));
}

// One run's resonance codes are taken once, by the page shown while they
// come (the guide's vibration page, the self-test's last step): the next
// Vibration Compensation run starts with its Finish inert.
TEST_F(GuideTest, ARunElsewhereLeavesNothingForTheVibrationPage)
{
    // The self-test's last step waits for its heaters: no script of its own.
    fake_heaters().nozzle_target = 175;
    fake_heaters().bed_target = 40;
    for (const char* page : {"guide_shaper", "selftest_step3"}) {
        SCOPED_TRACE(page);
        open(page);
        ui_popup_dismiss_all();
        for (int code : {RESONANCE_SCRIPT_STARTED, RESONANCE_X_STARTED, RESONANCE_X_DONE, RESONANCE_Y_STARTED,
                         RESONANCE_Y_DONE, RESONANCE_SCRIPT_DONE})
            ResonanceTester::notify(code);
        screens.pass();
        ui_sent_gcode();
        open("vibration");
        EXPECT_EQ(ui_sent_gcode(), Lines{"SHAPER_CALIBRATE_SCRIPT"});
        EXPECT_FALSE(clickable(ui_vibration_widgets().finish));
        EXPECT_EQ(bg(ui_vibration_widgets().finish), DARK);
        screens.show("main");
        ui_sent_gcode();
    }
}

// YES prints the test model of the internal store unless filament detection
// is on and the sensor reads 1 (no filament): then "Material Breakage".
TEST_F(GuideTest, TestPrintChecksTheFilamentSensor)
{
    root.write_file(TEST_MODEL, "G28\nG1 X10\n");
    struct Case {
        int detection;
        const char* sensor;  // null: no sensor exported
        bool prints;
    };
    const Case cases[] = {
        {0, "1\n", true}, {1, "0\n", true}, {1, nullptr, true}, {1, "1\n", false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(root.path("/sys/class/gpio"));
        if (c.sensor != nullptr)
            root.write_file("/sys/class/gpio/gpio135/value", c.sensor);
        ui_settings.ui_filament_detect_enabled = static_cast<uint8_t>(c.detection);
        ui_print_started = 0;
        lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
        open("guide_test_print");
        EXPECT_EQ(src(w.test_image), GUIDE_IMAGES + "90.png");
        tap(w.test_yes);
        screens.pass();
        EXPECT_STREQ(screens.shown(), c.prints ? "printing" : "main") << c.detection << c.sensor;
        EXPECT_FALSE(status_bar_hidden());
        EXPECT_EQ(ui_print_started.load(), c.prints ? 1 : 0);
        Lines sent = ui_sent_gcode();
        if (c.prints) {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(sent.back(), "SDCARD_PRINT_FILE FILENAME=\"" + TEST_MODEL + "\"");
            EXPECT_EQ(ui_popup_ring_state().box, nullptr);
        } else {
            EXPECT_EQ(sent, Lines{});
            EXPECT_TRUE(box_shows("Please replace the material."));
            EXPECT_STREQ(ui_popup_current().title, "Material Breakage");
        }
        ui_popup_dismiss_all();
        screens.show("main");
    }
    ui_print_started = 0;
}

TEST_F(GuideTest, TestPrintNoReturnsToTheMainScreen)
{
    lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    open("guide_test_print");
    tap(w.test_no);
    EXPECT_STREQ(screens.shown(), "main");
    EXPECT_FALSE(status_bar_hidden());
    EXPECT_EQ(ui_sent_gcode(), Lines{});
    EXPECT_EQ(ui_print_started.load(), 0);
}

} // namespace
