#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

namespace {

// A popup as the screens build it: a backdrop on the top layer, a box on it
// and a button in the box whose click events bubble up to the box.
struct Popup {
    lv_obj_t* backdrop;
    lv_obj_t* box;
    lv_obj_t* button;
    lv_obj_t* caption;
    int box_clicks = 0;
    int deletes = 0;
};

Popup* build_popup()
{
    static Popup popup;
    popup = Popup{};
    popup.backdrop = named(lv_obj_create(lv_layer_top()), "backdrop");
    lv_obj_remove_style_all(popup.backdrop);
    lv_obj_set_size(popup.backdrop, LV_PCT(100), LV_PCT(100));
    popup.box = plain_box(popup.backdrop, "box", 16, 60, 240, 260);
    popup.button = named(lv_btn_create(popup.box), "button");
    lv_obj_set_size(popup.button, 100, 50);
    lv_obj_align(popup.button, LV_ALIGN_BOTTOM_MID, 0, -10);
    lv_obj_add_flag(popup.button, LV_OBJ_FLAG_EVENT_BUBBLE);
    popup.caption = lv_label_create(popup.button);
    lv_label_set_text(popup.caption, "OK");
    lv_obj_add_event_cb(popup.box, [](lv_event_t*) { popup.box_clicks++; }, LV_EVENT_CLICKED, nullptr);
    for (lv_obj_t* obj : {popup.backdrop, popup.box, popup.button, popup.caption})
        lv_obj_add_event_cb(obj, [](lv_event_t*) { popup.deletes++; }, LV_EVENT_DELETE, nullptr);
    return &popup;
}

} // namespace

// The handler of the button inside the box deletes the box and its backdrop;
// the dispatch and the input device must not touch them afterwards (the
// sanitizer build catches any use of the freed objects).
TEST(DeleteFromHandler, BoxAndBackdropGoFromTheButtonsClickHandler)
{
    struct Case {
        const char* name;
        lv_event_code_t on;
        void (*handler)(lv_event_t*);
        int box_clicks;
    };
    const Case cases[] = {
        {"backdrop deleted on click", LV_EVENT_CLICKED,
         [](lv_event_t* e) { lv_obj_del(static_cast<Popup*>(lv_event_get_user_data(e))->backdrop); }, 0},
        {"box, then backdrop deleted on click", LV_EVENT_CLICKED,
         [](lv_event_t* e) {
             Popup* p = static_cast<Popup*>(lv_event_get_user_data(e));
             lv_obj_del(p->box);
             lv_obj_del(p->backdrop);
         },
         0},
        {"backdrop deleted on release", LV_EVENT_RELEASED,
         [](lv_event_t* e) { lv_obj_del(static_cast<Popup*>(lv_event_get_user_data(e))->backdrop); }, 0},
        {"backdrop deleted on press", LV_EVENT_PRESSED,
         [](lv_event_t* e) { lv_obj_del(static_cast<Popup*>(lv_event_get_user_data(e))->backdrop); }, 0},
        {"backdrop deleted later on click", LV_EVENT_CLICKED,
         [](lv_event_t* e) { lv_obj_del_async(static_cast<Popup*>(lv_event_get_user_data(e))->backdrop); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        Popup* popup = build_popup();
        lv_obj_t* button = popup->button;
        lv_obj_add_event_cb(button, c.handler, c.on, popup);
        lv_point_t at = UiHarness::centre(button);
        ui.tap(at);
        ui.advance(30);
        EXPECT_EQ(popup->box_clicks, c.box_clicks);
        EXPECT_EQ(popup->deletes, 4);
        EXPECT_EQ(lv_obj_get_child_cnt(lv_layer_top()), 0u);
        EXPECT_EQ(ui.indev()->proc.act_obj, nullptr);
        EXPECT_EQ(UiHarness::find_by_text("OK"), nullptr);
        // The next tap there reaches the screen below.
        int screen_clicks = 0;
        lv_obj_add_event_cb(lv_scr_act(), [](lv_event_t* e) { ++*static_cast<int*>(lv_event_get_user_data(e)); },
                            LV_EVENT_CLICKED, &screen_clicks);
        ui.tap(at);
        EXPECT_EQ(screen_clicks, 1);
    }
}

// Deleted inside a handler, an object stays readable until the dispatch
// returns, and is then gone from the tree.
TEST(DeleteFromHandler, ObjectStaysReadableUntilTheDispatchReturns)
{
    UiHarness ui;
    lv_obj_t* label = lv_label_create(lv_scr_act());
    lv_label_set_text(label, "Wait");
    struct Seen {
        lv_obj_t* label;
        std::string text_after_delete;
        bool valid_after_delete = true;
    } seen{label, "", true};
    lv_obj_t* button = plain_box(lv_scr_act(), "button", 0, 100, 100, 100);
    lv_obj_add_event_cb(
        button,
        [](lv_event_t* e) {
            Seen* s = static_cast<Seen*>(lv_event_get_user_data(e));
            lv_obj_del(s->label);
            s->text_after_delete = lv_label_get_text(s->label);
            s->valid_after_delete = lv_obj_is_valid(s->label);
        },
        LV_EVENT_CLICKED, &seen);
    ui.tap(button);
    EXPECT_EQ(seen.text_after_delete, "Wait");
    EXPECT_FALSE(seen.valid_after_delete);
    EXPECT_EQ(lv_obj_get_child_cnt(lv_scr_act()), 1u);
}

TEST(DeleteFromHandler, DeletingAnObjectStopsItsAnimations)
{
    UiHarness ui;
    lv_obj_t* img = lv_img_create(lv_scr_act());
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, img);
    lv_anim_set_exec_cb(&a, lv_img_set_angle);
    lv_anim_set_values(&a, 0, 3600);
    lv_anim_set_time(&a, 1500);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
    ui.advance(300);
    lv_obj_del(img);
    EXPECT_EQ(lv_anim_count_running(), 0);
    ui.advance(300);
}

// A DELETE handler that deletes its object, or the parent being deleted with
// it, again: each object goes once.
TEST(DeleteFromHandler, DeletingAgainFromADeleteHandler)
{
    struct Case {
        const char* name;
        bool delete_parent;  // of the child's handler; else the child itself
        bool start_from_parent;
    };
    const Case cases[] = {
        {"the object itself", false, false},
        {"the parent, while the parent goes", true, true},
        {"the object itself, while the parent goes", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* parent = lv_obj_create(lv_scr_act());
        lv_obj_t* child = lv_obj_create(parent);
        static int deletes;
        deletes = 0;
        lv_obj_add_event_cb(parent, [](lv_event_t*) { deletes++; }, LV_EVENT_DELETE, nullptr);
        lv_obj_add_event_cb(
            child,
            [](lv_event_t* e) {
                deletes++;
                lv_obj_t* target = lv_event_get_target(e);
                lv_obj_del(lv_event_get_user_data(e) != nullptr ? lv_obj_get_parent(target) : target);
            },
            LV_EVENT_DELETE, c.delete_parent ? parent : nullptr);
        lv_obj_del(c.start_from_parent ? parent : child);
        EXPECT_EQ(deletes, c.start_from_parent ? 2 : 1);
        EXPECT_EQ(lv_obj_is_valid(child), false);
        EXPECT_EQ(lv_obj_is_valid(parent), !c.start_from_parent);
    }
}
