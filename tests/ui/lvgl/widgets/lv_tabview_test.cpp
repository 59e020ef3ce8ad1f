#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Action {
    enum Kind { TAP_BTN, TAP_ICON, SET_ACT, PRESS_SLIDE } kind;
    uint32_t tab;
};

// A tab view of three tabs filling the screen, its bar at tab_pos, with an
// icon over each button that passes presses up, as the main screen has.
struct ThreeTabs {
    lv_obj_t* tv;
    lv_obj_t* pages[3];
    lv_obj_t* icons[3];
    int changed = 0;

    ThreeTabs(lv_dir_t tab_pos, lv_coord_t size)
    {
        tv = lv_tabview_create(nullptr, tab_pos, size);
        lv_disp_load_scr(tv);
        for (int i = 0; i < 3; ++i)
            pages[i] = lv_tabview_add_tab(tv, " ");
        lv_obj_t* bar = lv_tabview_get_tab_btns(tv);
        for (int i = 0; i < 3; ++i) {
            icons[i] = lv_img_create(bar);
            lv_obj_set_size(icons[i], 90, size);
            lv_obj_set_pos(icons[i], static_cast<lv_coord_t>(i * 91), 0);
            lv_obj_add_flag(icons[i], LV_OBJ_FLAG_EVENT_BUBBLE);
        }
        lv_obj_add_event_cb(tv, count_event, LV_EVENT_VALUE_CHANGED, &changed);
    }

    lv_point_t btn_centre(uint32_t tab)
    {
        lv_area_t a;
        lv_btnmatrix_get_btn_area(lv_tabview_get_tab_btns(tv), static_cast<uint16_t>(tab), &a);
        return lv_point_t{static_cast<lv_coord_t>((a.x1 + a.x2) / 2), static_cast<lv_coord_t>((a.y1 + a.y2) / 2)};
    }
};

} // namespace

// The bar sits on its side at its height; the content takes the rest.
TEST(TabView, BarPlacedOnItsSide)
{
    struct Case {
        lv_dir_t pos;
        lv_coord_t size;
        lv_area_t bar;
        lv_area_t content;
    };
    const Case cases[] = {
        {LV_DIR_BOTTOM, 68, {0, 412, 271, 479}, {0, 0, 271, 411}},
        {LV_DIR_TOP, 84, {0, 0, 271, 83}, {0, 84, 271, 479}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        UiHarness ui;
        ThreeTabs tabs(c.pos, c.size);
        lv_area_t bar, content;
        lv_obj_get_coords(lv_tabview_get_tab_btns(tabs.tv), &bar);
        lv_obj_get_coords(lv_tabview_get_content(tabs.tv), &content);
        EXPECT_EQ(bar.y1, c.bar.y1);
        EXPECT_EQ(bar.y2, c.bar.y2);
        EXPECT_EQ(bar.x2, c.bar.x2);
        EXPECT_EQ(content.y1, c.content.y1);
        EXPECT_EQ(content.y2, c.content.y2);
        EXPECT_EQ(lv_obj_get_child(tabs.tv, 0), lv_tabview_get_tab_btns(tabs.tv));
        EXPECT_EQ(lv_obj_get_child(tabs.tv, 1), lv_tabview_get_content(tabs.tv));
        lv_area_t page;
        lv_obj_get_coords(tabs.pages[0], &page);
        EXPECT_EQ(page.y1, c.content.y1);
        EXPECT_EQ(page.y2, c.content.y2);
    }
}

// A tap on the bar (on a button or on an icon over it) changes the tab and
// sends VALUE_CHANGED once; lv_tabview_set_act changes it silently; a press
// that slides to another button chooses nothing. Only the active page shows.
TEST(TabView, TabChangesByTapAndBySetAct)
{
    struct Case {
        const char* name;
        std::vector<Action> actions;
        uint16_t active;
        int events;
    };
    const Case cases[] = {
        {"tap on a button", {{Action::TAP_BTN, 1}}, 1, 1},
        {"tap on the icon over a button", {{Action::TAP_ICON, 2}}, 2, 1},
        {"set_act", {{Action::SET_ACT, 2}}, 2, 0},
        {"set_act then a tap back", {{Action::SET_ACT, 2}, {Action::TAP_BTN, 0}}, 0, 1},
        {"tap on the active tab", {{Action::TAP_BTN, 0}}, 0, 1},
        {"set_act out of range", {{Action::SET_ACT, 3}}, 0, 0},
        {"press on one button, release on another", {{Action::PRESS_SLIDE, 1}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        ThreeTabs tabs(LV_DIR_BOTTOM, 68);
        for (const Action& a : c.actions) {
            switch (a.kind) {
            case Action::TAP_BTN: ui.tap(tabs.btn_centre(a.tab)); break;
            case Action::TAP_ICON: ui.tap(tabs.icons[a.tab]); break;
            case Action::SET_ACT: lv_tabview_set_act(tabs.tv, a.tab, LV_ANIM_ON); break;
            case Action::PRESS_SLIDE:
                ui.press(tabs.btn_centre(a.tab));
                ui.press(tabs.btn_centre(a.tab + 1));
                ui.release();
                break;
            }
        }
        EXPECT_EQ(lv_tabview_get_tab_act(tabs.tv), c.active);
        EXPECT_EQ(tabs.changed, c.events);
        EXPECT_EQ(lv_btnmatrix_get_selected_btn(lv_tabview_get_tab_btns(tabs.tv)), c.active);
        for (uint16_t i = 0; i < 3; ++i)
            EXPECT_EQ(lv_obj_is_visible(tabs.pages[i]), i == c.active) << "page " << i;
    }
}

// The handler of VALUE_CHANGED already reads the new tab.
TEST(TabView, HandlerSeesTheNewTab)
{
    UiHarness ui;
    ThreeTabs tabs(LV_DIR_BOTTOM, 68);
    static int seen;
    seen = -1;
    lv_obj_add_event_cb(
        tabs.tv, [](lv_event_t* e) { seen = lv_tabview_get_tab_act(lv_event_get_current_target(e)); },
        LV_EVENT_VALUE_CHANGED, nullptr);
    ui.tap(tabs.btn_centre(2));
    EXPECT_EQ(seen, 2);
}

// The items' checked-state styles are the bar's own, apart from its main part.
TEST(TabView, CheckedItemStyleDoesNotReachTheBar)
{
    UiHarness ui;
    ThreeTabs tabs(LV_DIR_BOTTOM, 68);
    lv_obj_t* bar = lv_tabview_get_tab_btns(tabs.tv);
    lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, LV_PART_ITEMS | LV_STATE_CHECKED);
    lv_obj_set_style_radius(bar, 18, LV_PART_ITEMS | LV_STATE_CHECKED);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x000000), LV_PART_MAIN);
    EXPECT_FALSE(lv_obj_has_state(bar, LV_STATE_CHECKED));
    EXPECT_EQ(lv_obj_get_style_radius(bar, LV_PART_ITEMS), 0);
    lv_obj_add_state(bar, LV_STATE_CHECKED);
    EXPECT_EQ(lv_obj_get_style_radius(bar, LV_PART_ITEMS), 18);
    EXPECT_EQ(lv_obj_get_style_bg_opa(bar, LV_PART_ITEMS), LV_OPA_TRANSP);
}
