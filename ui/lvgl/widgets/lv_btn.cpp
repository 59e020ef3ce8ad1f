/*
 * Creates buttons as plain lv_obj_t objects that differ only in flags and class defaults, so no
 * destructor or event handler is needed.
 */
#include "ui/lvgl/widgets/lv_btn.h"

namespace {

void lv_btn_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // Taking the focus scrolls the button into view.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

} // namespace

const lv_obj_class_t lv_btn_class = {
    &lv_obj_class, lv_btn_constructor, nullptr, nullptr, nullptr, LV_SIZE_CONTENT, LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_TRUE, sizeof(lv_obj_t), "btn",
};

lv_obj_t* lv_btn_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_btn_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}
