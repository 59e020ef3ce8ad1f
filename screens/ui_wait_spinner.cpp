/*
 * Turns an image with an endless animation keyed to the image object, so lv_anim_del on that
 * object stops it.
 */
#include "screens/ui_wait_spinner.h"

#include <cstdint>

void ui_wait_spinner_start(lv_obj_t* img)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, img);
    lv_anim_set_exec_cb(&a, [](void* obj, int32_t angle) {
        lv_img_set_angle(static_cast<lv_obj_t*>(obj), static_cast<int16_t>(angle));
    });
    lv_anim_set_values(&a, 0, 3600);
    lv_anim_set_time(&a, 1500);
    // At constant speed the jump from 3600 back to 0 is invisible.
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
}
