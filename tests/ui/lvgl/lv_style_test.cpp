/*
 * Checks which source supplies a style value: an object's own styles, shared styles, the theme, a
 * parent or the property's default. The tests set up competing sources and read the winner through
 * the style getters, or through a child's coordinates where padding is concerned. Colours are
 * compared as 32-bit values with a full alpha byte, so lv_color_hex(0x111111) reads back as
 * 0xFF111111.
 */
#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

// Local styles per part and state: the highest state the object has wins,
// the object's own value beats the theme's at equal state.
TEST(Styles, StateAndPartResolve)
{
    struct Case {
        const char* name;
        lv_state_t state;
        lv_part_t part;
        uint32_t bg;
    };
    // No style is set for disabled, so the default state's colour applies. The items part has a
    // style for checked only; without that state the lookup ends at the property's default and
    // does not borrow the main part's 0x111111.
    const Case cases[] = {
        {"default", LV_STATE_DEFAULT, LV_PART_MAIN, 0xFF111111},
        {"checked", LV_STATE_CHECKED, LV_PART_MAIN, 0xFF222222},
        {"pressed", LV_STATE_PRESSED, LV_PART_MAIN, 0xFF333333},
        {"checked and pressed", LV_STATE_CHECKED | LV_STATE_PRESSED, LV_PART_MAIN, 0xFF444444},
        {"disabled (no style of its own)", LV_STATE_DISABLED, LV_PART_MAIN, 0xFF111111},
        {"items, checked", LV_STATE_CHECKED, LV_PART_ITEMS, 0xFF555555},
        {"items, default: the property's default", LV_STATE_DEFAULT, LV_PART_ITEMS, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* obj = lv_obj_create(lv_scr_act());
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x111111), 0);
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x222222), LV_STATE_CHECKED);
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x333333), LV_STATE_PRESSED);
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x444444), LV_STATE_CHECKED | LV_STATE_PRESSED);
        // A selector combines part and state in one value; 0, as in the first call, means the main
        // part in its default state.
        lv_obj_set_style_bg_color(obj, lv_color_hex(0x555555), LV_PART_ITEMS | LV_STATE_CHECKED);
        lv_obj_add_state(obj, c.state);
        EXPECT_EQ(lv_obj_get_style_bg_color(obj, c.part).full, c.bg);
    }
}

TEST(Styles, TextPropertiesInheritAndRemovingEverythingLeavesDefaults)
{
    UiHarness ui;
    lv_obj_t* box = lv_obj_create(lv_scr_act());
    lv_obj_set_style_text_color(box, lv_color_hex(0x438DFF), 0);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x424242), 0);
    lv_obj_t* label = lv_label_create(box);
    EXPECT_EQ(lv_obj_get_style_text_color(label, LV_PART_MAIN).full, 0xFF438DFFu);
    EXPECT_EQ(lv_obj_get_style_bg_color(label, LV_PART_MAIN).full, 0xFFFFFFFFu);  // not inherited
    // The theme pads and borders a plain object; the screens take it away.
    EXPECT_EQ(lv_obj_get_style_border_width(box, LV_PART_MAIN), 2);
    EXPECT_GT(lv_obj_get_style_pad_left(box, LV_PART_MAIN), 0);
    // Takes the theme's styles away along with the object's own, which is why border and padding
    // drop to 0 and not back to the theme's values.
    lv_obj_remove_style_all(box);
    EXPECT_EQ(lv_obj_get_style_border_width(box, LV_PART_MAIN), 0);
    EXPECT_EQ(lv_obj_get_style_pad_left(box, LV_PART_MAIN), 0);
    EXPECT_EQ(lv_obj_get_style_bg_opa(box, LV_PART_MAIN), LV_OPA_TRANSP);
    lv_style_value_t value;
    lv_obj_set_style_anim_time(box, 300, 0);
    // ASSERT ends the test if the lookup fails, because value would then be read without having
    // been set.
    ASSERT_EQ(lv_obj_get_local_style_prop(box, LV_STYLE_ANIM_TIME, &value, 0), LV_RES_OK);
    EXPECT_EQ(value.num, 300);
    EXPECT_TRUE(lv_obj_remove_local_style_prop(box, LV_STYLE_ANIM_TIME, 0));
    EXPECT_EQ(lv_obj_get_local_style_prop(box, LV_STYLE_ANIM_TIME, &value, 0), LV_RES_INV);
}

// The pad of a parent moves its children; a style change re-lays them out.
TEST(Styles, PaddingChangesMoveChildren)
{
    UiHarness ui;
    lv_obj_t* box = plain_box(lv_scr_act(), "box", 0, 0, 100, 100);
    lv_obj_t* child = plain_box(box, "child", 0, 0, 10, 10);
    EXPECT_EQ(lv_obj_get_y(child), 0);
    lv_obj_set_style_pad_top(box, 20, 0);
    lv_area_t a;
    lv_obj_get_coords(child, &a);
    EXPECT_EQ(a.y1, 20);
    // A pressed-state padding applies while the parent is pressed.
    lv_obj_set_style_pad_top(box, 30, LV_STATE_PRESSED);
    // The point is inside the box but outside its 10 x 10 child, so the box itself becomes pressed
    // and its 30-pixel padding replaces the 20.
    ui.press(50, 50);
    lv_obj_get_coords(child, &a);
    EXPECT_EQ(a.y1, 30);
    ui.release();
    lv_obj_get_coords(child, &a);
    EXPECT_EQ(a.y1, 20);
}

// A shared style under the object's own values and over the theme; the
// latest added shared style wins among shared ones.
TEST(Styles, SharedStyles)
{
    struct Case {
        const char* name;
        // A plain function pointer, so the setups below cannot capture anything and get the object
        // and both styles as arguments.
        void (*setup)(lv_obj_t* obj, lv_style_t* first, lv_style_t* second);
        uint32_t bg;
        lv_coord_t radius;
    };
    const Case cases[] = {
        {"one shared style", [](lv_obj_t* o, lv_style_t* f, lv_style_t*) { lv_obj_add_style(o, f, 0); }, 0xFF3D3D3D, 4},
        {"a later shared style",
         [](lv_obj_t* o, lv_style_t* f, lv_style_t* s) {
             lv_obj_add_style(o, f, 0);
             // Properties are resolved one by one. The second style sets only a colour, so the
             // background is its black while the radius of 4 still comes from the first.
             lv_obj_add_style(o, s, 0);
         },
         0xFF000000, 4},
        {"the object's own value over the shared one",
         [](lv_obj_t* o, lv_style_t* f, lv_style_t*) {
             lv_obj_add_style(o, f, 0);
             lv_obj_set_style_radius(o, 9, 0);
         },
         0xFF3D3D3D, 9},
        {"a shared style of a state the object has",
         [](lv_obj_t* o, lv_style_t*, lv_style_t* s) {
             // Added for the focused state only, so it counts once the next line sets that state.
             // It has no radius, and the theme's 10 shows through.
             lv_obj_add_style(o, s, LV_STATE_FOCUSED);
             lv_obj_add_state(o, LV_STATE_FOCUSED);
         },
         0xFF000000, 10},
        {"removed again",
         [](lv_obj_t* o, lv_style_t* f, lv_style_t*) {
             lv_obj_add_style(o, f, 0);
             lv_obj_remove_style(o, f, 0);
         },
         0xFFFFFFFF, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        // Static, so the styles outlive the objects that refer to them; plain locals declared here
        // would be destroyed before ui. They also persist from row to row, so each row initialises
        // them afresh.
        static lv_style_t first, second;
        lv_style_init(&first);
        lv_style_set_radius(&first, 4);
        lv_style_set_bg_color(&first, lv_color_hex(0x3D3D3D));
        lv_style_set_pad_all(&first, 8);
        lv_style_init(&second);
        lv_style_set_bg_color(&second, lv_color_hex(0x000000));
        lv_obj_t* obj = lv_obj_create(lv_scr_act());
        c.setup(obj, &first, &second);
        EXPECT_EQ(lv_obj_get_style_bg_color(obj, LV_PART_MAIN).full, c.bg);
        EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), c.radius);  // the theme's is 10
        lv_style_reset(&first);
        lv_style_reset(&second);
    }
}
