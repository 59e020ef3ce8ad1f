/*
 * Checks computed object geometry and the object tree through LVGL calls, with a fresh UiHarness
 * per test or table row. The table tests rebuild a small scene for each row, apply that row's
 * change and compare the result with coordinates or scroll offsets worked out by hand. Areas are
 * inclusive at both ends, so a 20-pixel box at x 100 ends at 119. Several reads directly follow a
 * change without lv_obj_update_layout, so there the getters are expected to show the new layout at
 * once.
 */
#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

lv_area_t coords(const lv_obj_t* obj)
{
    lv_area_t a;
    lv_obj_get_coords(obj, &a);
    return a;
}

// One string lets a single EXPECT_EQ compare all four edges, and a failure prints both rectangles
// in full.
std::string text(const lv_area_t& a)
{
    return "(" + std::to_string(a.x1) + "," + std::to_string(a.y1) + ")-(" + std::to_string(a.x2) + "," +
           std::to_string(a.y2) + ")";
}

} // namespace

// Where a 20 x 10 child lands in a 200 x 100 parent at (20, 40) without
// padding or border.
TEST(Layout, Alignments)
{
    struct Case {
        const char* name;
        std::function<void(lv_obj_t* child, lv_obj_t* parent, lv_obj_t* base)> place;
        const char* expected;
    };
    // The parent covers (20,40)-(219,139). Centring leaves (200 - 20) / 2 = 90 pixels to the left
    // and (100 - 10) / 2 = 45 above, hence (110,85). Offsets are added after aligning, so negative
    // ones move inwards from the bottom right: 20 + 180 - 2 = 198 and 40 + 90 - 3 = 127. On the
    // screen the base covers (120,90)-(159,109), so 35 pixels to its right is 160 + 35 = 195.
    const Case cases[] = {
        {"position", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_set_pos(c, 5, 6); }, "(25,46)-(44,55)"},
        {"top middle", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_align(c, LV_ALIGN_TOP_MID, 0, 4); }, "(110,44)-(129,53)"},
        {"centre", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_center(c); }, "(110,85)-(129,94)"},
        {"bottom right with offsets", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_align(c, LV_ALIGN_BOTTOM_RIGHT, -2, -3); },
         "(198,127)-(217,136)"},
        {"bottom left", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_align(c, LV_ALIGN_BOTTOM_LEFT, 0, 0); }, "(20,130)-(39,139)"},
        {"left middle", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_align(c, LV_ALIGN_LEFT_MID, 3, 0); }, "(23,85)-(42,94)"},
        {"right middle", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_align(c, LV_ALIGN_RIGHT_MID, 0, 0); }, "(200,85)-(219,94)"},
        {"beside the parent, right middle", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_align(c, LV_ALIGN_OUT_RIGHT_MID, 0, 0); },
         "(220,85)-(239,94)"},
        // The base: a 40 x 20 sibling at (100, 50) of the parent's content.
        {"right of a sibling", [](lv_obj_t* c, lv_obj_t*, lv_obj_t* b) { lv_obj_align_to(c, b, LV_ALIGN_OUT_RIGHT_MID, 35, 0); },
         "(195,95)-(214,104)"},
        {"left of a sibling", [](lv_obj_t* c, lv_obj_t*, lv_obj_t* b) { lv_obj_align_to(c, b, LV_ALIGN_OUT_LEFT_MID, 0, 0); },
         "(100,95)-(119,104)"},
        {"above a sibling, left edges", [](lv_obj_t* c, lv_obj_t*, lv_obj_t* b) { lv_obj_align_to(c, b, LV_ALIGN_OUT_TOP_LEFT, 0, -1); },
         "(120,79)-(139,88)"},
        {"above a sibling, right edges", [](lv_obj_t* c, lv_obj_t*, lv_obj_t* b) { lv_obj_align_to(c, b, LV_ALIGN_OUT_TOP_RIGHT, 0, 0); },
         "(140,80)-(159,89)"},
        {"in a sibling's centre", [](lv_obj_t* c, lv_obj_t*, lv_obj_t* b) { lv_obj_align_to(c, b, LV_ALIGN_CENTER, 0, 0); },
         "(130,95)-(149,104)"},
        {"half the parent wide",
         [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) {
             lv_obj_set_width(c, LV_PCT(50));
             lv_obj_align(c, LV_ALIGN_TOP_RIGHT, 0, 0);
         },
         "(120,40)-(219,49)"},
        {"the parent's whole size", [](lv_obj_t* c, lv_obj_t*, lv_obj_t*) { lv_obj_set_size(c, LV_PCT(100), LV_PCT(100)); },
         "(20,40)-(219,139)"},
        {"inside a padded, bordered parent",
         [](lv_obj_t* c, lv_obj_t* p, lv_obj_t*) {
             // Border and padding both shift the content origin: 20 + 2 + 10 + 1 = 33 across and
             // 40 + 2 + 10 + 1 = 53 down.
             lv_obj_set_style_pad_all(p, 10, 0);
             lv_obj_set_style_border_width(p, 2, 0);
             lv_obj_set_pos(c, 1, 1);
         },
         "(33,53)-(52,62)"},
        {"floating in a padded parent",
         [](lv_obj_t* c, lv_obj_t* p, lv_obj_t*) {
             lv_obj_set_style_pad_all(p, 10, 0);
             lv_obj_set_style_border_width(p, 2, 0);
             // A floating child skips the parent's padding but still starts inside its border: 20
             // + 2 + 1 = 23 and 40 + 2 + 1 = 43.
             lv_obj_add_flag(c, LV_OBJ_FLAG_FLOATING);
             lv_obj_set_pos(c, 1, 1);
         },
         "(23,43)-(42,52)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        // Built anew for each row, since some rows restyle the parent and that must not shift the
        // child of a later row.
        lv_obj_t* parent = plain_box(lv_scr_act(), "parent", 20, 40, 200, 100);
        lv_obj_t* base = plain_box(parent, "base", 100, 50, 40, 20);
        lv_obj_t* child = plain_box(parent, "child", 0, 0, 20, 10);
        c.place(child, parent, base);
        EXPECT_EQ(text(coords(child)), c.expected);
    }
}

TEST(Layout, SizeFromContent)
{
    UiHarness ui;
    lv_obj_t* holder = plain_box(lv_scr_act(), "holder", 0, 0, 10, 10);
    lv_obj_set_size(holder, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    // Padding counts on both sides of the content: 90 + 2 * 4 = 98 wide and 50 + 2 * 4 = 58 high.
    lv_obj_set_style_pad_all(holder, 4, 0);
    plain_box(holder, "a", 0, 0, 50, 20);
    lv_obj_t* b = plain_box(holder, "b", 30, 40, 60, 10);
    lv_obj_t* hidden = plain_box(holder, "hidden", 0, 0, 500, 500);
    lv_obj_add_flag(hidden, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* floating = plain_box(holder, "floating", 0, 0, 400, 400);
    lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
    // Children reach to x 90 and y 50; hidden and floating ones do not count.
    EXPECT_EQ(lv_obj_get_width(holder), 98);
    EXPECT_EQ(lv_obj_get_height(holder), 58);
    // b now ends at 100 + 10 = 110, so the holder must grow to 110 + 8 = 118 without being resized
    // itself.
    lv_obj_set_pos(b, 30, 100);
    EXPECT_EQ(lv_obj_get_height(holder), 118);
    // A content-sized object without content and a button with its theme padding.
    lv_obj_t* label = lv_label_create(lv_scr_act());
    EXPECT_EQ(lv_obj_get_width(label), 0);
    lv_obj_t* btn = lv_btn_create(lv_scr_act());
    EXPECT_EQ(lv_obj_get_width(btn), 32);
    EXPECT_EQ(lv_obj_get_height(btn), 16);
    // A plain object's default size.
    EXPECT_EQ(lv_obj_get_width(lv_obj_create(lv_scr_act())), 130);
}

TEST(Layout, ExtendedClickAreaAndSizeChangedEvent)
{
    UiHarness ui;
    lv_obj_t* button = plain_box(lv_scr_act(), "button", 100, 100, 20, 20);
    // Widens only the area that takes clicks, by 6 pixels on each side: 100 - 6 = 94 and 119 + 6 =
    // 125.
    lv_obj_set_ext_click_area(button, 6);
    lv_area_t area;
    lv_obj_get_click_area(button, &area);
    EXPECT_EQ(text(area), "(94,94)-(125,125)");
    EventLog log({LV_EVENT_SIZE_CHANGED});
    log.watch(button);
    // A move alone must not report a size change. The layout update gives a pending event the
    // chance to arrive before the log is checked.
    lv_obj_set_pos(button, 0, 0);
    lv_obj_update_layout(button);
    EXPECT_TRUE(log.lines.empty());
    lv_obj_set_width(button, 30);
    lv_obj_update_layout(button);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"button:41"}));
}

// The more-settings list: eight 60-pixel lines in a 316-pixel box moved by
// the page buttons only. Scrolling stops at the end of the content.
TEST(Layout, ScrollToStopsAtTheEndOfTheContent)
{
    struct Case {
        const char* name;
        std::vector<lv_coord_t> targets;
        lv_anim_enable_t anim;
        int hidden_lines;
        lv_coord_t expected;
    };
    // The furthest offset is content height minus box height: 8 * 60 - 316 = 164, so a target of
    // 272 stops there. With two lines hidden it is 360 - 316 = 44; with four, the remaining 240
    // pixels fit and it is 0. A negative target stops at 0.
    const Case cases[] = {
        {"page down", {272}, LV_ANIM_OFF, 0, 164},
        {"page down, animated", {272}, LV_ANIM_ON, 0, 164},
        {"page down, then up", {272, -272}, LV_ANIM_ON, 0, 0},
        {"within the content", {100}, LV_ANIM_OFF, 0, 100},
        {"exactly the end", {164}, LV_ANIM_OFF, 0, 164},
        {"two lines hidden", {272}, LV_ANIM_OFF, 2, 44},
        {"content shorter than the box", {272}, LV_ANIM_OFF, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* list = plain_box(lv_scr_act(), "list", 0, 84, 272, 316);
        lv_obj_clear_flag(list, LV_OBJ_FLAG_SCROLLABLE);
        std::vector<lv_obj_t*> lines;
        for (int i = 0; i < 8; ++i)
            lines.push_back(plain_box(list, "line", 0, static_cast<lv_coord_t>(i * 60), 272, 60));
        // Hides from the bottom up, so the content really gets shorter and lines[0] stays visible
        // for the position check below.
        for (int i = 0; i < c.hidden_lines; ++i)
            lv_obj_add_flag(lines[7 - i], LV_OBJ_FLAG_HIDDEN);
        for (lv_coord_t target : c.targets) {
            lv_obj_scroll_to_y(list, target, c.anim);
            if (c.anim == LV_ANIM_ON) {
                // Read before time advances, while the animation is still under way. The 430 ms
                // must then be enough to finish it, so the next target starts from rest.
                EXPECT_TRUE(lv_obj_is_scrolling(list));
                ui.advance(400 + 30);
                EXPECT_FALSE(lv_obj_is_scrolling(list));
            }
        }
        EXPECT_EQ(lv_obj_get_scroll_y(list), c.expected);
        // Children move against the offset: at 164 the first line lies at 84 - 164 = -80.
        EXPECT_EQ(coords(lines[0]).y1, 84 - c.expected);
        // A floating header stays where it is.
        lv_obj_t* header = plain_box(list, "header", 0, 0, 272, 20);
        lv_obj_add_flag(header, LV_OBJ_FLAG_FLOATING);
        EXPECT_EQ(coords(header).y1, 84);
    }
}

TEST(Layout, ZOrderAndTreeQueries)
{
    UiHarness ui;
    lv_obj_t* parent = plain_box(lv_scr_act(), "parent", 0, 0, 100, 100);
    lv_obj_t* a = plain_box(parent, "a", 0, 0, 10, 10);
    lv_obj_t* b = plain_box(parent, "b", 0, 0, 10, 10);
    lv_obj_t* c = plain_box(parent, "c", 0, 0, 10, 10);
    // Index 0 is the bottom of the drawing order, so a, b, c becomes c, a, b. Index -1 counts from
    // the end.
    lv_obj_move_background(c);
    EXPECT_EQ(lv_obj_get_child(parent, 0), c);
    EXPECT_EQ(lv_obj_get_child(parent, -1), b);
    lv_obj_move_to_index(a, -1);
    EXPECT_EQ(lv_obj_get_index(a), 2u);
    EXPECT_EQ(lv_obj_get_child(parent, 3), nullptr);
    EXPECT_EQ(lv_obj_get_screen(a), lv_scr_act());
    lv_obj_t* other = plain_box(lv_scr_act(), "other", 0, 0, 10, 10);
    // Takes a out of parent, which keeps c and b. That is why the clean below deletes b but leaves
    // a valid.
    lv_obj_set_parent(a, other);
    EXPECT_EQ(lv_obj_get_child_cnt(parent), 2u);
    EXPECT_EQ(lv_obj_get_parent(a), other);
    lv_obj_clean(parent);
    EXPECT_EQ(lv_obj_get_child_cnt(parent), 0u);
    EXPECT_FALSE(lv_obj_is_valid(b));
    EXPECT_TRUE(lv_obj_is_valid(a));
}
