#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

std::vector<std::string> rendered;

void record_render(lv_disp_t*, const lv_area_t* a)
{
    rendered.push_back("(" + std::to_string(a->x1) + "," + std::to_string(a->y1) + ")-(" + std::to_string(a->x2) +
                       "," + std::to_string(a->y2) + ")");
}

} // namespace

// What the next refresh hands to the renderer after a change.
TEST(Refresh, InvalidatedAreas)
{
    struct Case {
        const char* name;
        std::function<void(lv_obj_t* box, lv_obj_t* other_screen_box)> change;
        std::vector<std::string> areas;
    };
    const Case cases[] = {
        {"nothing changed", [](lv_obj_t*, lv_obj_t*) {}, {}},
        {"a style of a shown box", [](lv_obj_t* b, lv_obj_t*) { lv_obj_set_style_bg_color(b, lv_color_hex(0x424242), 0); },
         {"(10,10)-(59,59)"}},
        {"a box moved", [](lv_obj_t* b, lv_obj_t*) { lv_obj_set_pos(b, 100, 10); }, {"(10,10)-(59,59)", "(100,10)-(149,59)"}},
        {"a box hidden", [](lv_obj_t* b, lv_obj_t*) { lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN); }, {"(10,10)-(59,59)"}},
        {"a hidden box changed",
         [](lv_obj_t* b, lv_obj_t*) {
             lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
             lv_refr_now(nullptr);
             rendered.clear();
             lv_obj_set_style_bg_color(b, lv_color_hex(0x424242), 0);
         },
         {}},
        {"a box on a screen not shown", [](lv_obj_t*, lv_obj_t* o) { lv_obj_set_style_bg_color(o, lv_color_hex(0x424242), 0); }, {}},
        {"a change inside another",
         [](lv_obj_t* b, lv_obj_t*) {
             lv_obj_t* inner = plain_box(b, "inner", 5, 5, 10, 10);
             lv_refr_now(nullptr);
             rendered.clear();
             lv_obj_set_style_bg_color(b, lv_color_hex(0x424242), 0);
             lv_obj_set_style_bg_color(inner, lv_color_hex(0x424242), 0);
         },
         {"(10,10)-(59,59)"}},
        {"another screen loaded", [](lv_obj_t*, lv_obj_t* o) { lv_disp_load_scr(lv_obj_get_screen(o)); }, {"(0,0)-(271,479)"}},
        {"more changes than the list holds",
         [](lv_obj_t*, lv_obj_t*) {
             for (int i = 0; i < LV_INV_BUF_SIZE + 1; ++i)
                 lv_obj_set_style_bg_color(plain_box(lv_scr_act(), "dot", static_cast<lv_coord_t>(i * 3), 300, 2, 2),
                                           lv_color_hex(0x424242), 0);
             lv_obj_update_layout(lv_scr_act());
         },
         {"(0,0)-(271,479)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_disp_set_render_cb(record_render);
        lv_obj_t* box = plain_box(lv_scr_act(), "box", 10, 10, 50, 50);
        lv_obj_t* other = plain_box(named_screen("other"), "other box", 0, 0, 50, 50);
        lv_refr_now(nullptr);
        rendered.clear();
        c.change(box, other);
        ui.advance(LV_DISP_DEF_REFR_PERIOD);
        EXPECT_EQ(rendered, c.areas);
        lv_disp_set_render_cb(nullptr);
        rendered.clear();
    }
}
