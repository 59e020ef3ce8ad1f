#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

// The popups' way: a backdrop of their own on the top layer and a bare box
// on it. Closing the box deletes the box only; the backdrop is the caller's
// to delete. A full modal box takes its own backdrop with it.
TEST(MsgBox, CloseDeletesOnlyWhatTheBoxOwns)
{
    struct Case {
        const char* name;
        bool bare;
        bool backdrop_stays;
    };
    const Case cases[] = {
        {"bare box on the caller's backdrop", true, true},
        {"modal box on its own backdrop", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* box = nullptr;
        if (c.bare) {
            lv_obj_t* backdrop = lv_obj_create(lv_layer_top());
            lv_obj_remove_style_all(backdrop);
            lv_obj_set_size(backdrop, LV_PCT(100), LV_PCT(100));
            box = lv_obj_class_create_obj(&lv_msgbox_class, backdrop);
            lv_obj_class_init_obj(box);
            EXPECT_EQ(lv_obj_get_child_cnt(box), 0u) << "a bare box has no title, text or buttons";
        } else {
            const char* buttons[] = {"OK", ""};
            box = lv_msgbox_create(nullptr, "Title", "Text", buttons, true);
            EXPECT_NE(lv_msgbox_get_text(box), nullptr);
            EXPECT_NE(lv_msgbox_get_btns(box), nullptr);
        }
        lv_obj_t* backdrop = lv_obj_get_parent(box);
        ASSERT_EQ(lv_obj_get_parent(backdrop), lv_layer_top());
        lv_msgbox_close(box);
        EXPECT_FALSE(lv_obj_is_valid(box));
        EXPECT_EQ(lv_obj_is_valid(backdrop), c.backdrop_stays);
        EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), c.backdrop_stays ? 1u : 0u);
        if (c.backdrop_stays) {
            EXPECT_EQ(lv_obj_get_child_cnt(backdrop), 0u);
            lv_obj_del(backdrop);
        }
    }
}

// The popups close the box from its own button's handler.
TEST(MsgBox, ClosedFromItsButtonsHandler)
{
    UiHarness ui;
    lv_obj_t* backdrop = lv_obj_create(lv_layer_top());
    lv_obj_t* box = lv_obj_class_create_obj(&lv_msgbox_class, backdrop);
    lv_obj_class_init_obj(box);
    lv_obj_t* btn = lv_btn_create(box);
    lv_obj_set_size(btn, 80, 40);
    lv_obj_add_event_cb(
        btn,
        [](lv_event_t* e) {
            lv_obj_t* b = static_cast<lv_obj_t*>(lv_event_get_user_data(e));
            lv_obj_t* parent = lv_obj_get_parent(b);
            lv_msgbox_close(b);
            lv_obj_del(parent);
        },
        LV_EVENT_CLICKED, box);
    ui.tap(btn);
    EXPECT_FALSE(lv_obj_is_valid(box));
    EXPECT_FALSE(lv_obj_is_valid(backdrop));
    EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), 0u);
}

// The full box's close button closes it with its own backdrop.
TEST(MsgBox, CloseButtonOfAModalBox)
{
    UiHarness ui;
    lv_obj_t* box = lv_msgbox_create(nullptr, "Title", "Text", nullptr, true);
    lv_obj_t* backdrop = lv_obj_get_parent(box);
    ASSERT_NE(lv_msgbox_get_close_btn(box), nullptr);
    ui.tap(lv_msgbox_get_close_btn(box));
    EXPECT_FALSE(lv_obj_is_valid(box));
    EXPECT_FALSE(lv_obj_is_valid(backdrop));
}
