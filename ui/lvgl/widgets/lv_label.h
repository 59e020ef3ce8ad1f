// The label, its headless half: the text (copied, or kept static), the long
// mode and the recolouring switch. Its size follows the text through the
// text measure the font half installs; without one its own content is empty.
#pragma once

#include "ui/lvgl/lv_obj.h"

#include <cstdint>

typedef uint8_t lv_label_long_mode_t;
enum {
    LV_LABEL_LONG_WRAP,
    LV_LABEL_LONG_DOT,
    LV_LABEL_LONG_SCROLL,
    LV_LABEL_LONG_SCROLL_CIRCULAR,
    LV_LABEL_LONG_CLIP,
};

typedef struct {
    lv_obj_t obj;
    char* text;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
    lv_label_long_mode_t long_mode;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
// Null keeps the text and refreshes the label.
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
void lv_label_set_recolor(lv_obj_t* obj, bool en);
bool lv_label_get_recolor(const lv_obj_t* obj);

// The size a text takes in the label's font, for the label's content size;
// installed by the font half.
typedef void (*lv_label_measure_cb_t)(const lv_obj_t* label, const char* text, lv_point_t* size);
void lv_label_set_measure_cb(lv_label_measure_cb_t measure_cb);
