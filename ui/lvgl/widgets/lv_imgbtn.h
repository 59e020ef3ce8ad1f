// The image button: a clickable object drawn as a picture per state (a left,
// a middle and a right part; the screens give only the middle). Its size
// follows the picture of the state it is in. A state without a picture of
// its own shows the nearest one that has been given (see lv_imgbtn.cpp).
#pragma once

#include "ui/lvgl/lv_obj.h"

typedef uint8_t lv_imgbtn_state_t;
enum {
    LV_IMGBTN_STATE_RELEASED,
    LV_IMGBTN_STATE_PRESSED,
    LV_IMGBTN_STATE_DISABLED,
    LV_IMGBTN_STATE_CHECKED_RELEASED,
    LV_IMGBTN_STATE_CHECKED_PRESSED,
    LV_IMGBTN_STATE_CHECKED_DISABLED,
    _LV_IMGBTN_STATE_NUM,
};

typedef struct {
    lv_obj_t obj;
    const void* img_src_mid[_LV_IMGBTN_STATE_NUM];  // copies of the file paths
    const void* img_src_left[_LV_IMGBTN_STATE_NUM];
    const void* img_src_right[_LV_IMGBTN_STATE_NUM];
} lv_imgbtn_t;

extern const lv_obj_class_t lv_imgbtn_class;

lv_obj_t* lv_imgbtn_create(lv_obj_t* parent);
// The pictures of one state; any of them may be null.
void lv_imgbtn_set_src(lv_obj_t* obj, lv_imgbtn_state_t state, const void* src_left, const void* src_mid,
                       const void* src_right);
// Puts the object into the object states of the image-button state
// (checked, pressed, disabled), so CHECKED_PRESSED also counts as checked.
void lv_imgbtn_set_state(lv_obj_t* obj, lv_imgbtn_state_t state);
// The image-button state the object's states stand for.
lv_imgbtn_state_t lv_imgbtn_get_state(const lv_obj_t* obj);
// The state whose pictures are drawn: the object's own state, or the one it
// falls back to when it has no middle picture.
lv_imgbtn_state_t lv_imgbtn_get_shown_state(const lv_obj_t* obj);
const void* lv_imgbtn_get_src_middle(lv_obj_t* obj, lv_imgbtn_state_t state);
const void* lv_imgbtn_get_src_left(lv_obj_t* obj, lv_imgbtn_state_t state);
const void* lv_imgbtn_get_src_right(lv_obj_t* obj, lv_imgbtn_state_t state);
