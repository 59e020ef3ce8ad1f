#include "screens/tools/ui_move.h"

#include "host/homing_listeners.h"
#include "tests/screens/ui_test_helpers.h"
#include "tests/screens/ui_tools_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* HOMING_WAIT = "Homing Plese Wait...";

struct MoveTest : UiToolsFixture {
    UiMoveWidgets w = ui_move_widgets();
    MoveTest()
    {
        screens.show("move");
        ui_sent_gcode();
    }
    // Presses and keeps pressing: what acts on the press acts now.
    void press(lv_obj_t* obj)
    {
        screens.ui.press(UiHarness::centre(obj));
        screens.ui.advance(10);
    }
    void release()
    {
        screens.ui.release();
        screens.ui.advance(10);
    }
    // The events waiting in the page's queue, taken.
    static std::vector<int> queued()
    {
        std::vector<int> events;
        int event;
        while (ui_move_queue.get(&event))
            events.push_back(event);
        return events;
    }
};

TEST_F(MoveTest, JogLinesUseTheChosenStep)
{
    struct Case {
        int step_index;
        lv_obj_t* UiMoveWidgets::*button;
        const char* line;
    };
    const Case cases[] = {
        {1, &UiMoveWidgets::x_add, "G0 X15.00 F3600"},   {1, &UiMoveWidgets::x_reduce, "G0 X-15.00 F3600"},
        {1, &UiMoveWidgets::y_add, "G0 Y15.00 F3600"},   {1, &UiMoveWidgets::y_reduce, "G0 Y-15.00 F3600"},
        {0, &UiMoveWidgets::z_reduce, "G0 Z-1.00 F3600"}, {0, &UiMoveWidgets::z_add, "G0 Z1.00 F3600"},
        {0, &UiMoveWidgets::x_add, "G0 X1.00 F3600"},     {2, &UiMoveWidgets::y_reduce, "G0 Y-50.00 F3600"},
        {2, &UiMoveWidgets::z_add, "G0 Z50.00 F3600"},
    };
    for (const Case& c : cases) {
        screens.ui.tap(w.steps[c.step_index]);
        screens.ui.advance(10);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(lv_obj_has_flag(w.highlights[i], LV_OBJ_FLAG_HIDDEN), i != c.step_index) << c.line;
        press(w.*c.button);
        EXPECT_EQ(ui_sent_gcode(), Lines{c.line});
        release();
        EXPECT_EQ(ui_sent_gcode(), Lines{}) << c.line << ": the release sends nothing more";
    }
}

// The homing and motor buttons act on the press itself.
TEST_F(MoveTest, HomingButtonsActOnThePress)
{
    struct Case {
        lv_obj_t* UiMoveWidgets::*button;
        const char* line;
    };
    for (const Case& c : {Case{&UiMoveWidgets::all_home, "G28"}, Case{&UiMoveWidgets::xy_home, "G28 X Y"},
                          Case{&UiMoveWidgets::z_home, "G28 Z"}, Case{&UiMoveWidgets::motor_off, "M18"}}) {
        press(w.*c.button);
        EXPECT_EQ(ui_sent_gcode(), Lines{c.line});
        release();
        EXPECT_EQ(ui_sent_gcode(), Lines{});
    }
}

TEST_F(MoveTest, BackRestoresAbsoluteCoordinatesAndTheProbeOffset)
{
    screens.ui.tap(w.back);
    screens.ui.advance(10);
    EXPECT_EQ(ui_sent_gcode(), (Lines{"G90", "G29.1 P1"}));
    EXPECT_STREQ(screens.shown(), "main");
}

// The wait box shows from homing start to homing end, on the move page only.
TEST_F(MoveTest, AllHomeShowsTheWaitBoxUntilHomingEnds)
{
    press(w.all_home);
    release();
    EXPECT_EQ(ui_sent_gcode(), Lines{"G28"});
    homing_notify_listeners(11);
    screens.pass();
    screens.pass();
    EXPECT_TRUE(box_shows(HOMING_WAIT));
    homing_notify_listeners(8);  // X homed: for the self-test wizard only
    homing_notify_listeners(9);
    homing_notify_listeners(10);
    screens.pass();
    EXPECT_TRUE(box_shows(HOMING_WAIT));
    homing_notify_listeners(12);
    screens.pass();
    screens.pass();
    EXPECT_EQ(ui_popup_ring_state().box, nullptr);
    EXPECT_STREQ(screens.shown(), "move");

    // Elsewhere homing shows nothing.
    screens.show("main");
    homing_notify_listeners(11);
    screens.pass();
    screens.pass();
    EXPECT_EQ(ui_popup_ring_state().box, nullptr);
    homing_notify_listeners(12);
    screens.pass();
}

// The codes the listener hears and the events it queues; the axis-homed
// events wait for the self-test wizard's first step, which reads them.
TEST_F(MoveTest, ListenerQueuesTheEventOfEachHomingCode)
{
    screens.show("selftest_step1");
    struct Case {
        unsigned code;
        std::vector<int> events;
    };
    const Case cases[] = {
        {0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}},
        {5, {UI_MOVE_X_FAILED}}, {6, {UI_MOVE_Y_FAILED}}, {7, {UI_MOVE_Z_FAILED}},
        {8, {UI_MOVE_X_HOMED}}, {9, {UI_MOVE_Y_HOMED}}, {10, {UI_MOVE_Z_HOMED}},
        {11, {UI_MOVE_HOMING_STARTED}}, {12, {UI_MOVE_HOMING_DONE}}, {13, {UI_MOVE_NOT_HOMED}}, {14, {}},
    };
    for (const Case& c : cases) {
        homing_notify_listeners(static_cast<int>(c.code));
        ui_move_update();  // the wizard's step is shown: the page leaves them queued
        EXPECT_EQ(queued(), c.events) << c.code;
    }
    EXPECT_STREQ(screens.shown(), "selftest_step1");
}

// A homing failure, whatever screen is shown: the main screen with the
// status bar, the print the interface runs stopped before the box, the box
// naming the axis, the queued lines dropped and the motion aborted.
TEST_F(MoveTest, HomingFailuresStopEverythingAndNameTheAxis)
{
    struct Case {
        unsigned code;
        const char* screen;
        bool printing;
        const char* text_start;
    };
    const Case cases[] = {
        {5, "move", false, "X-axis zeroing failed"},
        {6, "guide_selftest", false, "Y-axis zeroing failed"},
        {7, "printing", true, "Z-axis zeroing failed"},
        {6, "main", true, "Y-axis zeroing failed"},
    };
    for (const Case& c : cases) {
        screens.show(c.screen);
        lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
        ui_print_started = c.printing ? 1 : 0;
        ui_api_send_gcode("G1 X10");  // queued after the failing G28
        fake_heaters().calls.clear();
        homing_notify_listeners(static_cast<int>(c.code));
        screens.pass();
        EXPECT_STREQ(screens.shown(), "main") << c.code;
        EXPECT_FALSE(lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN));
        EXPECT_EQ(take_lines(highest_priority_command_queue), c.printing ? Lines{"STOP_PRINT"} : Lines{});
        EXPECT_EQ(ui_print_started.load(), 0);
        EXPECT_EQ(ui_sent_gcode(), Lines{}) << c.code;
        EXPECT_EQ(fake_heaters().calls, Lines{"abort"});
        screens.pass();
        PopupRingState state = ui_popup_ring_state();
        ASSERT_NE(state.box, nullptr) << c.code;
        lv_obj_t* hint = UiHarness::find_by_text(SWITCH_OFF_HINT);
        ASSERT_NE(hint, nullptr);
        bool named = false;
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(state.box); ++i) {
            lv_obj_t* child = lv_obj_get_child(state.box, static_cast<int32_t>(i));
            if (lv_obj_check_type(child, &lv_label_class) &&
                std::string(lv_label_get_text(child)).rfind(c.text_start, 0) == 0)
                named = true;
        }
        EXPECT_TRUE(named) << c.text_start;
        ui_popup_dismiss_all();
    }
}

TEST_F(MoveTest, AMoveBeforeHomingIsExplainedOnTheMovePageOnly)
{
    homing_notify_listeners(13);
    screens.pass();
    screens.pass();
    EXPECT_TRUE(box_shows("Please home the axis before moving"));
    ui_popup_dismiss_all();
    screens.show("main");
    homing_notify_listeners(13);
    screens.pass();
    screens.pass();
    EXPECT_EQ(ui_popup_ring_state().box, nullptr);
}

} // namespace
