// What the operator's "ui texts" lists: each label and picture a person
// could see, and nothing that lies off the screen or outside the box that
// holds it.
#include "sim/operator/operator_ui.h"
#include "tests/support/ui_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A label of a fixed size (no font needed) at x, y in its parent.
lv_obj_t* text_at(lv_obj_t* parent, const char* text, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, text);
    lv_obj_set_size(label, 100, 20);
    lv_obj_set_pos(label, x, y);
    return label;
}

// A box without padding or border, its children clipped to it unless it
// lets them overflow.
lv_obj_t* box_at(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, bool overflow)
{
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_pos(box, x, y);
    lv_obj_set_size(box, w, h);
    if (overflow)
        lv_obj_add_flag(box, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    return box;
}

TEST(OperatorUiTexts, ListOnlyWhatAPersonCouldSee)
{
    UiHarness ui;
    lv_obj_t* screen = lv_scr_act();
    lv_obj_t* list = box_at(screen, 0, 300, 272, 100, false);
    lv_obj_t* overflowing = box_at(screen, 0, 200, 50, 50, true);
    text_at(screen, "on-screen", 10, 100);
    text_at(screen, "below-the-screen", 10, 500);
    text_at(screen, "right-of-the-screen", 280, 100);
    text_at(screen, "partly-below", 10, 470);
    lv_obj_add_flag(text_at(screen, "hidden", 10, 60), LV_OBJ_FLAG_HIDDEN);
    text_at(list, "row-in-the-list", 10, 40);
    text_at(list, "row-below-the-list", 10, 120);
    text_at(overflowing, "overflowing-its-box", 60, 0);
    text_at(lv_layer_top(), "top-layer-below", 0, 600);
    text_at(lv_layer_top(), "top-layer", 0, 0);
    ui.advance(10);
    const std::string texts = operator_ui_visible_texts();
    struct Case {
        const char* text;
        bool listed;
    };
    const Case cases[] = {
        {"on-screen", true},          {"below-the-screen", false},    {"right-of-the-screen", false},
        {"partly-below", true},       {"hidden", false},              {"row-in-the-list", true},
        {"row-below-the-list", false}, {"overflowing-its-box", true}, {"top-layer-below", false},
        {"top-layer", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts.find(std::string(" ") + c.text) != std::string::npos, c.listed) << c.text << " in " << texts;
    EXPECT_NE(texts.find("text 10 470 100 20 partly-below"), std::string::npos) << texts;
}

} // namespace
