// The tab view: a bar of tab buttons at one side and a content area that
// holds a page per tab, one shown at a time (the others are hidden, so a
// hidden tab's objects neither draw nor take presses). A tap on a tab
// button makes its tab active and sends LV_EVENT_VALUE_CHANGED to the tab
// view; lv_tabview_set_act changes the tab without the event.
//
// The bar is a button matrix: one row of equal buttons drawn with the
// styles of LV_PART_ITEMS, the active one in LV_STATE_CHECKED. Objects
// placed on the bar (icons) let presses through to it, or pass them up with
// LV_OBJ_FLAG_EVENT_BUBBLE.
#pragma once

#include "ui/lvgl/lv_misc.h"
#include "ui/lvgl/lv_obj.h"

#include <cstdint>

#define LV_BTNMATRIX_BTN_NONE 0xFFFF

typedef struct {
    lv_obj_t obj;
    char** names;         // one per button
    uint16_t btn_cnt;
    uint16_t btn_id_sel;  // the checked button
    uint16_t btn_id_pressed;
} lv_btnmatrix_t;

extern const lv_obj_class_t lv_btnmatrix_class;

// The button under a point of the screen, LV_BTNMATRIX_BTN_NONE outside.
uint16_t lv_btnmatrix_get_btn_at(const lv_obj_t* obj, const lv_point_t* point);
uint16_t lv_btnmatrix_get_selected_btn(const lv_obj_t* obj);
// The area of one button on the screen.
void lv_btnmatrix_get_btn_area(const lv_obj_t* obj, uint16_t id, lv_area_t* area);

typedef struct {
    lv_obj_t obj;
    lv_obj_t* btns;
    lv_obj_t* content;
    uint16_t tab_cnt;
    uint16_t tab_cur;
    lv_dir_t tab_pos;
    lv_coord_t tab_size;
} lv_tabview_t;

extern const lv_obj_class_t lv_tabview_class;

// Without parent the tab view is a screen. tab_pos: LV_DIR_TOP,
// LV_DIR_BOTTOM (LV_DIR_LEFT and LV_DIR_RIGHT put the bar at a side).
lv_obj_t* lv_tabview_create(lv_obj_t* parent, lv_dir_t tab_pos, lv_coord_t tab_size);
// A new page at the end; the first tab added is the active one.
lv_obj_t* lv_tabview_add_tab(lv_obj_t* tv, const char* name);
void lv_tabview_rename_tab(lv_obj_t* tv, uint32_t id, const char* new_name);
lv_obj_t* lv_tabview_get_content(lv_obj_t* tv);
lv_obj_t* lv_tabview_get_tab_btns(lv_obj_t* tv);
// Out of range: nothing changes.
void lv_tabview_set_act(lv_obj_t* tv, uint32_t id, lv_anim_enable_t anim_en);
uint16_t lv_tabview_get_tab_act(lv_obj_t* tv);
