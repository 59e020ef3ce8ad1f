// The line: a polyline through points the caller keeps (the array is not
// copied), drawn with the main part's line width, colour, dashes
// (style_line_dash_width / _gap) and round ends. Its size follows the
// points; with y inverted, y counts up from the bottom.
#pragma once

#include "ui/lvgl/lv_obj.h"

typedef struct {
    lv_obj_t obj;
    const lv_point_t* point_array;
    uint16_t point_num;
    uint8_t y_inv : 1;
    lv_coord_t dash_width;
    lv_coord_t dash_gap;
} lv_line_t;

extern const lv_obj_class_t lv_line_class;

lv_obj_t* lv_line_create(lv_obj_t* parent);
void lv_line_set_points(lv_obj_t* obj, const lv_point_t points[], uint16_t point_num);
void lv_line_set_y_invert(lv_obj_t* obj, bool en);
bool lv_line_get_y_invert(const lv_obj_t* obj);
// The dash pattern of the line (0 width: solid). The style list has no
// dash properties yet, so the line keeps them itself.
void lv_obj_set_style_line_dash_width(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_line_dash_gap(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector);
