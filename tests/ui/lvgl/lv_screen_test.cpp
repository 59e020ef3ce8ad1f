#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

namespace {

struct LoadCase {
    const char* name;
    const char* load;  // "A" or "B", with A active before
    std::vector<std::string> events;
};

std::vector<std::string> act_log;

void note_active(lv_event_t* e)
{
    act_log.push_back(std::string(obj_name(lv_event_get_current_target(e))) + ":" +
                      std::to_string(static_cast<int>(lv_event_get_code(e))) + " act=" + obj_name(lv_scr_act()));
}

} // namespace

// The screen events and which screen is active while each runs. Loading the
// active screen again (the documentation is silent) refreshes it: load start
// and loaded again, no unload events.
TEST(ScreenLoad, EventsInOrder)
{
    const LoadCase cases[] = {
        {"another screen", "B", {"A:37 act=A", "B:38 act=A", "B:39 act=B", "A:40 act=B"}},
        {"the active screen again", "A", {"A:38 act=A", "A:39 act=A"}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* a = named_screen("A");
        lv_obj_t* b = named_screen("B");
        for (lv_obj_t* scr : {a, b})
            for (lv_event_code_t code : {LV_EVENT_SCREEN_UNLOAD_START, LV_EVENT_SCREEN_LOAD_START,
                                         LV_EVENT_SCREEN_LOADED, LV_EVENT_SCREEN_UNLOADED})
                lv_obj_add_event_cb(scr, note_active, code, nullptr);
        lv_disp_load_scr(a);
        act_log.clear();
        lv_disp_load_scr(std::string(c.load) == "A" ? a : b);
        EXPECT_EQ(act_log, c.events);
        EXPECT_EQ(lv_scr_act(), std::string(c.load) == "A" ? a : b);
    }
    act_log.clear();
}

// A screen covers its display whatever size and alignment it is given, as in
// LVGL: the smaller, centred page roots lay out from the top-left corner.
TEST(ScreenLoad, AScreenCoversTheDisplay)
{
    UiHarness ui;
    lv_obj_t* page = named_screen("page");
    lv_obj_set_size(page, 272, 412);
    lv_obj_align(page, LV_ALIGN_CENTER, 0, 0);
    lv_obj_t* header = plain_box(page, "header", 0, 34, 272, 50);
    lv_disp_load_scr(page);
    lv_area_t a;
    lv_obj_get_coords(page, &a);
    EXPECT_EQ(a.y1, 0);
    EXPECT_EQ(a.y2, 479);
    EXPECT_EQ(lv_obj_get_y(header), 34);
    lv_obj_get_coords(header, &a);
    EXPECT_EQ(a.y1, 34);
}

TEST(ScreenLoad, LayersAndDefaultsOfTheDisplay)
{
    UiHarness ui;
    EXPECT_EQ(lv_disp_get_default(), ui.disp());
    EXPECT_EQ(lv_disp_get_hor_res(nullptr), 272);
    EXPECT_EQ(lv_disp_get_ver_res(nullptr), 480);
    ASSERT_NE(lv_scr_act(), nullptr);
    EXPECT_NE(lv_layer_top(), lv_layer_sys());
    EXPECT_EQ(lv_obj_get_disp(lv_layer_top()), ui.disp());
    // The layers take no presses themselves and are never screens to load.
    EXPECT_FALSE(lv_obj_has_flag(lv_layer_top(), LV_OBJ_FLAG_CLICKABLE));
    lv_obj_t* before = lv_scr_act();
    lv_disp_load_scr(lv_layer_top());
    EXPECT_EQ(lv_scr_act(), before);
}

// A display turned by 270 degrees: the interface sees 272 x 480 and a press
// on the landscape panel lands where the panel shows it.
TEST(ScreenLoad, RotatedPanelPressesLandOnTheTurnedScreen)
{
    UiHarness ui(480, 272, LV_DISP_ROT_270);
    EXPECT_EQ(lv_disp_get_hor_res(ui.disp()), 272);
    EXPECT_EQ(lv_disp_get_ver_res(ui.disp()), 480);
    lv_obj_t* corner = plain_box(lv_scr_act(), "top-left", 0, 0, 50, 50);
    lv_obj_t* bottom = plain_box(lv_scr_act(), "bottom-left", 0, 430, 50, 50);
    EventLog log({LV_EVENT_CLICKED});
    log.watch(corner);
    log.watch(bottom);
    ui.tap(479, 0);  // the panel's top-right pixel shows the screen's top-left one
    ui.tap(0, 0);    // its top-left pixel the screen's bottom-left one
    EXPECT_EQ(log.lines, (std::vector<std::string>{"top-left:7", "bottom-left:7"}));
}
