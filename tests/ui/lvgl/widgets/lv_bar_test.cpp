#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

// The printing page's progress bar: range 0 to 1000, 5000 ms on the
// indicator. The value is the new one at once; the indicator gets there over
// the animation time, linearly, from where it was.
TEST(Bar, AnimatedToAValue)
{
    struct Case {
        const char* name;
        uint32_t indic_time;
        uint32_t main_time;
        lv_anim_enable_t anim;
        int32_t start;    // set without animation first
        int32_t target;
        // the shown value after each number of milliseconds
        std::vector<std::pair<uint32_t, int32_t>> shown;
    };
    const Case cases[] = {
        {"indicator time", 5000, 0, LV_ANIM_ON, 0, 500, {{0, 0}, {2500, 250}, {5050, 500}, {6000, 500}}},
        {"from a value down", 5000, 0, LV_ANIM_ON, 800, 400, {{0, 800}, {2500, 600}, {5050, 400}}},
        {"main part's time without the indicator's", 0, 1000, LV_ANIM_ON, 0, 1000, {{500, 500}, {1050, 1000}}},
        {"no animation asked", 5000, 0, LV_ANIM_OFF, 0, 700, {{0, 700}}},
        {"no animation time", 0, 0, LV_ANIM_ON, 0, 700, {{0, 700}}},
        {"clamped to the range", 0, 0, LV_ANIM_OFF, 0, 1500, {{0, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* bar = lv_bar_create(lv_scr_act());
        lv_obj_set_size(bar, 232, 10);
        lv_bar_set_range(bar, 0, 1000);
        lv_obj_set_style_anim_time(bar, c.indic_time, LV_PART_INDICATOR);
        lv_obj_set_style_anim_time(bar, c.main_time, LV_PART_MAIN);
        lv_bar_set_value(bar, c.start, LV_ANIM_OFF);
        lv_bar_set_value(bar, c.target, c.anim);
        EXPECT_EQ(lv_bar_get_value(bar), c.target > 1000 ? 1000 : c.target);
        uint32_t elapsed = 0;
        for (const auto& [at, shown] : c.shown) {
            ui.advance(at - elapsed);
            elapsed = at;
            const uint32_t time = c.indic_time != 0 ? c.indic_time : c.main_time;
            const int32_t lag = time == 0 ? 0 : std::abs(c.target - c.start) * (LV_DISP_DEF_REFR_PERIOD + 10) / static_cast<int32_t>(time);
            EXPECT_NEAR(lv_bar_get_shown_value(bar), shown, lag) << "at " << at << " ms";
        }
    }
}

// The indicator covers the share of the bar's content the shown value gives.
TEST(Bar, IndicatorAreaFollowsTheValue)
{
    UiHarness ui;
    lv_obj_t* bar = lv_bar_create(lv_scr_act());
    lv_obj_set_pos(bar, 20, 200);
    lv_obj_set_size(bar, 200, 10);
    for (auto [value, x2] : {std::pair<int32_t, lv_coord_t>{0, 19}, {50, 119}, {100, 219}}) {
        lv_bar_set_value(bar, value, LV_ANIM_OFF);
        lv_area_t a;
        lv_bar_get_indic_area(bar, &a);
        EXPECT_EQ(a.x1, 20);
        EXPECT_EQ(a.x2, x2) << value;
        EXPECT_EQ(a.y1, 200);
        EXPECT_EQ(a.y2, 209);
    }
}

// A new range keeps the value within it; a reversed range is refused.
TEST(Bar, RangeClampsTheValue)
{
    UiHarness ui;
    lv_obj_t* bar = lv_bar_create(lv_scr_act());
    lv_bar_set_value(bar, 80, LV_ANIM_OFF);
    lv_bar_set_range(bar, 0, 50);
    EXPECT_EQ(lv_bar_get_value(bar), 50);
    lv_bar_set_range(bar, 10, 5);
    EXPECT_EQ(lv_bar_get_min_value(bar), 0);
    EXPECT_EQ(lv_bar_get_max_value(bar), 50);
}

// The printing page sets the same progress on every pass: the indicator keeps
// moving at its pace rather than starting over.
TEST(Bar, SameValueAgainKeepsTheChangeGoing)
{
    UiHarness ui;
    lv_obj_t* bar = lv_bar_create(lv_scr_act());
    lv_bar_set_range(bar, 0, 1000);
    lv_obj_set_style_anim_time(bar, 1000, LV_PART_INDICATOR);
    lv_bar_set_value(bar, 1000, LV_ANIM_ON);
    for (int pass = 0; pass < 60; ++pass) {
        ui.advance(10);
        lv_bar_set_value(bar, 1000, LV_ANIM_ON);
    }
    EXPECT_GE(lv_bar_get_shown_value(bar), 500);
    ui.advance(500);
    EXPECT_EQ(lv_bar_get_shown_value(bar), 1000);
}
