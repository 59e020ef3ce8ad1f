/*
 * Small trees with known answers pin down the harness helpers: one test looks objects up by text
 * and image source and checks a centre point, the other compares a whole dump character by
 * character. Objects go on the active screen, the top layer or a screen not yet loaded, as where
 * they sit decides whether they count as visible.
 */
#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

// What the screen tests lean on: finding what is shown, where it is, and a
// dump of the tree when an expectation fails.
TEST(UiHarnessHelpers, FindVisibleObjectsByTextAndImage)
{
    UiHarness ui;
    lv_obj_t* other = named_screen("other");
    lv_obj_t* hidden_box = plain_box(lv_scr_act(), "hidden", 0, 0, 100, 100);
    lv_label_set_text(lv_label_create(hidden_box), "Back");
    lv_obj_add_flag(hidden_box, LV_OBJ_FLAG_HIDDEN);
    lv_label_set_text(lv_label_create(other), "Back");
    lv_obj_t* shown = lv_label_create(lv_layer_top());
    lv_label_set_text(shown, "Back");
    lv_obj_t* icon = lv_img_create(lv_scr_act());
    lv_img_set_src(icon, "S:/app/resources/images/setting_back_icon.png");
    lv_obj_set_size(icon, 50, 50);
    lv_obj_set_pos(icon, 0, 34);

    EXPECT_EQ(UiHarness::find_by_text("Back"), shown);
    EXPECT_EQ(UiHarness::find_by_text("Next"), nullptr);
    EXPECT_EQ(UiHarness::find_by_img_src("S:/app/resources/images/setting_back_icon.png"), icon);
    EXPECT_EQ(UiHarness::find_by_img_src("S:/app/resources/images/other.png"), nullptr);
    lv_point_t c = UiHarness::centre(icon);
    // Areas include their last pixel: 50 px from 0 end at 49 and from 34 at 83, so the centre is
    // 49 / 2 = 24 and 117 / 2 = 58, rounded down.
    EXPECT_EQ(c.x, 24);
    EXPECT_EQ(c.y, 58);
    lv_obj_del(shown);
    EXPECT_EQ(UiHarness::find_by_text("Back"), nullptr);  // the one left is hidden or on another screen
    lv_disp_load_scr(other);
    EXPECT_NE(UiHarness::find_by_text("Back"), nullptr);
}

TEST(UiHarnessHelpers, DumpShowsTheTree)
{
    UiHarness ui;
    lv_obj_t* box = plain_box(lv_scr_act(), "box", 10, 20, 100, 50);
    lv_obj_add_flag(box, LV_OBJ_FLAG_CHECKABLE);
    lv_obj_add_state(box, LV_STATE_CHECKED);
    lv_obj_t* label = lv_label_create(box);
    lv_label_set_text(label, "OK");
    lv_obj_add_flag(label, LV_OBJ_FLAG_HIDDEN);
    // The hidden label has zero size, so its end lies one before its start.
    EXPECT_EQ(UiHarness::dump_tree(box), "obj (10,20)-(109,69) clickable checked\n"
                                         "  label (10,20)-(9,19) hidden \"OK\"\n");
}
