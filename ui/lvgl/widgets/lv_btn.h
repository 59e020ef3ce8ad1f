// The button: a plain object sized to its content, not scrollable; the
// default theme gives it its colours.
#pragma once

#include "ui/lvgl/lv_obj.h"

extern const lv_obj_class_t lv_btn_class;

lv_obj_t* lv_btn_create(lv_obj_t* parent);
