#include "tests/ui/lvgl/ui_test_scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

// The label keeps its own copy of a text (the screens format into buffers
// they reuse), keeps a static text by pointer, and may be given its own text
// back; null refreshes without a change.
TEST(Label, TextStorage)
{
    struct Case {
        const char* name;
        std::function<void(lv_obj_t*, char*)> act;  // with a scratch buffer the caller reuses
        const char* text;
    };
    const Case cases[] = {
        {"copied: the caller's buffer changes later",
         [](lv_obj_t* l, char* buf) {
             std::strcpy(buf, "25/60");
             lv_label_set_text(l, buf);
             std::strcpy(buf, "xx");
         },
         "25/60"},
        {"format variant", [](lv_obj_t* l, char*) { lv_label_set_text_fmt(l, "%d/%d", 210, 215); }, "210/215"},
        {"format with the label's own text",
         [](lv_obj_t* l, char*) {
             lv_label_set_text(l, "50");
             lv_label_set_text_fmt(l, "%s%%", lv_label_get_text(l));
         },
         "50%"},
        {"its own text given back", [](lv_obj_t* l, char*) { lv_label_set_text(l, lv_label_get_text(l)); }, "first"},
        {"null keeps the text", [](lv_obj_t* l, char*) { lv_label_set_text(l, nullptr); }, "first"},
        {"empty text", [](lv_obj_t* l, char*) { lv_label_set_text(l, ""); }, ""},
        {"static text then a copied one",
         [](lv_obj_t* l, char*) {
             lv_label_set_text_static(l, "static");
             lv_label_set_text(l, "copied");
         },
         "copied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        lv_obj_t* label = lv_label_create(lv_scr_act());
        lv_label_set_text(label, "first");
        char buf[32] = {};
        c.act(label, buf);
        EXPECT_STREQ(lv_label_get_text(label), c.text);
    }
}

// A static text is the caller's: the label shows its changes and never frees it.
TEST(Label, StaticTextIsKeptByPointer)
{
    UiHarness ui;
    static char text[] = "on";
    lv_obj_t* label = lv_label_create(lv_scr_act());
    lv_label_set_text_static(label, text);
    EXPECT_EQ(lv_label_get_text(label), text);
    lv_obj_del(label);  // the sanitizer build would report freeing a static
}

// Long mode and colour markup are the label's settings, kept until changed;
// a new label wraps and shows markup as text.
TEST(Label, LongModeAndRecolourAreKept)
{
    UiHarness ui;
    lv_obj_t* label = lv_label_create(lv_scr_act());
    EXPECT_EQ(lv_label_get_long_mode(label), LV_LABEL_LONG_WRAP);
    EXPECT_FALSE(lv_label_get_recolor(label));
    lv_label_set_long_mode(label, LV_LABEL_LONG_DOT);
    lv_label_set_recolor(label, true);
    lv_label_set_text(label, "#ff0000 hot#");
    EXPECT_EQ(lv_label_get_long_mode(label), LV_LABEL_LONG_DOT);
    EXPECT_TRUE(lv_label_get_recolor(label));
    lv_label_set_recolor(label, false);
    EXPECT_FALSE(lv_label_get_recolor(label));
    EXPECT_STREQ(lv_label_get_text(label), "#ff0000 hot#");
}
