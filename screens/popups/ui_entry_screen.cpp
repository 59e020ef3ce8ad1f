/*
 * Gives the two entry screens one back button, one text area style and one place to go back to. An
 * opener stores its own screen in the shared pointer before it loads the keyboard or the keypad. A
 * click on the back button then loads that screen and writes no result, which is what makes going
 * back a cancel. While a finger is on the button, the same handler swaps its picture.
 */
#include "screens/popups/ui_entry_screen.h"

#include "screens/ui_services.h"

// One pointer serves both screens, so the last opener to set it decides where either of them
// returns. It keeps its value after use.
lv_obj_t* ui_entry_return_screen = nullptr;

namespace {

constexpr const char* BACK_RELEASED = "S:/app/resources/images/46.png";
constexpr const char* BACK_PRESSED = "S:/app/resources/images/47.png";

// The back picture inside the pressed button.
void set_back_image(lv_obj_t* button, const char* src)
{
    if (lv_obj_get_child_cnt(button) > 0)
        lv_img_set_src(lv_obj_get_child(button, 0), src);
}

} // namespace

void ui_keyboard_back_handler(lv_event_t* event)
{
    // The icon bubbles its events, so the current target is used: it is the button that owns the
    // handler, even when the event began on the icon.
    lv_obj_t* button = lv_event_get_current_target(event);
    switch (lv_event_get_code(event)) {
    case LV_EVENT_CLICKED:
        ui_key_beep(event);
        // With no return screen set, the click beeps and the entry screen stays up.
        if (ui_entry_return_screen != nullptr)
            lv_disp_load_scr(ui_entry_return_screen);
        break;
    case LV_EVENT_PRESSED:
        set_back_image(button, BACK_PRESSED);
        break;
    case LV_EVENT_RELEASED:
        set_back_image(button, BACK_RELEASED);
        break;
    default:
        break;
    }
}

lv_obj_t* ui_entry_back_button(lv_obj_t* root, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t* back = lv_btn_create(root);
    lv_obj_set_size(back, 72, 72);
    lv_obj_set_pos(back, x, y);
    lv_obj_set_style_shadow_opa(back, 0, 0);
    lv_obj_set_style_pad_all(back, 0, 0);
    lv_obj_set_style_bg_color(back, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_bg_opa(back, LV_OPA_COVER, 0);
    lv_obj_add_event_cb(back, ui_keyboard_back_handler, LV_EVENT_ALL, nullptr);
    // The icon has to stay the button's first child, because set_back_image changes child 0.
    lv_obj_t* icon = lv_img_create(back);
    lv_img_set_src(icon, BACK_RELEASED);
    lv_obj_center(icon);
    lv_obj_add_flag(icon, LV_OBJ_FLAG_EVENT_BUBBLE);
    return back;
}

lv_obj_t* ui_entry_textarea(lv_obj_t* panel, uint32_t max_length)
{
    lv_obj_t* area = lv_textarea_create(panel);
    lv_obj_set_style_radius(area, 4, 0);
    lv_obj_set_style_border_opa(area, 0, 0);
    lv_obj_set_style_pad_all(area, 8, 0);
    lv_obj_set_style_bg_color(area, lv_color_hex(0xFF3D3D3D), 0);
    lv_obj_set_style_bg_opa(area, LV_OPA_COVER, 0);
    lv_obj_set_style_text_color(area, lv_color_hex(0xFFFFFFFF), 0);
    // Without a font of this size the text area keeps the one it inherits.
    if (const lv_font_t* font = ui_font(22))
        lv_obj_set_style_text_font(area, font, 0);
    lv_obj_set_size(area, 260, 46);
    lv_textarea_set_text(area, "");
    lv_textarea_set_max_length(area, max_length);
    lv_textarea_set_one_line(area, true);
    lv_obj_add_state(area, LV_STATE_FOCUSED);
    return area;
}
