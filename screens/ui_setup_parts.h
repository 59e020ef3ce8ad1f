// Small widget builders shared by the calibration and settings pages: black
// boxes without border or padding, labels in the interface's fonts, and the
// header with a back button that several of these pages carry.
#pragma once

#include "screens/ui_services.h"
#include "ui/lvgl/lvgl.h"

#include <cstdint>

namespace ui_parts {

inline lv_obj_t* black_box(lv_obj_t* parent, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_size(box, w, h);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    return box;
}

inline lv_obj_t* label(lv_obj_t* parent, int font_size, uint32_t colour, const char* text)
{
    lv_obj_t* l = lv_label_create(parent);
    if (const lv_font_t* font = ui_font(font_size))
        lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_hex(colour), 0);
    lv_label_set_text(l, text);
    return l;
}

// A 272 x 50 floating header at (0, 34): a transparent 100 x 50 back button,
// the back icon and the centred title (size 16). Returns the title label.
inline lv_obj_t* header(lv_obj_t* parent, const char* title, lv_event_cb_t on_back, lv_obj_t** back)
{
    lv_obj_t* bar = black_box(parent, 272, 50);
    lv_obj_set_pos(bar, 0, 34);
    lv_obj_add_flag(bar, LV_OBJ_FLAG_FLOATING);
    *back = lv_btn_create(bar);
    lv_obj_set_size(*back, 100, 50);
    lv_obj_set_pos(*back, 0, 0);
    lv_obj_set_style_opa(*back, LV_OPA_TRANSP, 0);
    lv_obj_add_event_cb(*back, on_back, LV_EVENT_CLICKED, nullptr);
    lv_obj_t* icon = lv_img_create(bar);
    lv_img_set_src(icon, "S:/app/resources/images/setting_back_icon.png");
    lv_obj_set_size(icon, 50, 50);
    lv_obj_set_pos(icon, 0, 0);
    lv_obj_t* t = label(bar, 16, 0xFFFFFFFF, title);
    lv_obj_center(t);
    return t;
}

inline bool clicked(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return false;
    ui_key_beep(event);
    return true;
}

}  // namespace ui_parts
