// The bar: a value within a range drawn as an indicator over the
// background. A change with LV_ANIM_ON moves the indicator over the
// animation time of the indicator part (of the main part when the indicator
// has none); lv_bar_get_value answers the new value at once.
#pragma once

#include "ui/lvgl/lv_obj.h"

typedef uint8_t lv_bar_mode_t;
enum {
    LV_BAR_MODE_NORMAL,
    LV_BAR_MODE_SYMMETRICAL,
    LV_BAR_MODE_RANGE,
};

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    int32_t shown_value;  // where the indicator is drawn now (moves during an animation)
    int32_t anim_from;
    int32_t anim_to;
    lv_bar_mode_t mode;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;

lv_obj_t* lv_bar_create(lv_obj_t* parent);
// Clamped to the range.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_start_value(lv_obj_t* obj, int32_t start_value, lv_anim_enable_t anim);
// A range with min above max is refused; the value is clamped into the new range.
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_start_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);
lv_bar_mode_t lv_bar_get_mode(lv_obj_t* obj);
// The value the indicator shows now: the value, or on its way to it.
int32_t lv_bar_get_shown_value(const lv_obj_t* obj);
// The indicator's area for the shown value, within the bar's content area.
void lv_bar_get_indic_area(const lv_obj_t* obj, lv_area_t* area);
