/*
 * Creates and switches the plain LVGL objects that pages are put together from. It keeps no state
 * of its own: each new object belongs to the parent it was created on and goes when that parent is
 * deleted. Colours pass through lv_color_hex, which drops the top byte, so 0xFF424242 and 0x424242
 * look the same.
 */
#include "screens/ui_widget_kit.h"

#include "screens/ui_services.h"

namespace ui_kit {

lv_obj_t* box(lv_obj_t* parent, lv_coord_t width, lv_coord_t height, uint32_t colour)
{
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_size(obj, width, height);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_radius(obj, 0, 0);
    lv_obj_set_style_bg_color(obj, lv_color_hex(colour), 0);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

lv_obj_t* label(lv_obj_t* parent, const char* text, uint32_t colour, int size)
{
    lv_obj_t* obj = lv_label_create(parent);
    // With no font for the size, the label keeps the one it inherits.
    if (const lv_font_t* font = ui_font(size))
        lv_obj_set_style_text_font(obj, font, 0);
    lv_obj_set_style_text_color(obj, lv_color_hex(colour), 0);
    lv_label_set_text(obj, text);
    return obj;
}

lv_obj_t* image(lv_obj_t* parent, const char* src)
{
    lv_obj_t* img = lv_img_create(parent);
    lv_img_set_src(img, src);
    return img;
}

void show(lv_obj_t* obj, bool shown)
{
    if (shown)
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void wrap_to_screen(lv_obj_t* label, lv_coord_t x)
{
    constexpr lv_coord_t SCREEN_WIDTH = 272, MARGIN = 10;
    // At x = 16 the label gets 272 - 16 - 10 = 246 pixels.
    lv_obj_set_width(label, SCREEN_WIDTH - x - MARGIN);
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);
}

void clickable(lv_obj_t* obj, bool on)
{
    if (on)
        lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    else
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

int choose(lv_obj_t* clicked, lv_obj_t* const* buttons, lv_obj_t* const* highlights, int count)
{
    int chosen = -1;
    // The search ends before any highlight changes; a button listed twice gives its last index.
    for (int i = 0; i < count; ++i)
        if (clicked == buttons[i])
            chosen = i;
    if (chosen < 0)
        return -1;
    for (int i = 0; i < count; ++i)
        show(highlights[i], i == chosen);
    return chosen;
}

} // namespace ui_kit
