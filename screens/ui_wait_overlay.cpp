/*
 * Builds the overlay once and afterwards only shows or hides it. The build step fills the three
 * pointers of the record, and show and hide use them unchecked, so it has to run first.
 */
#include "screens/ui_wait_overlay.h"

#include "screens/ui_services.h"
#include "screens/ui_widget_kit.h"

void ui_wait_overlay_build(UiWaitOverlay& wait, lv_obj_t* layer, const char* text)
{
    lv_obj_t* overlay = ui_kit::box(layer, 272, 480, 0xFF1A2233);
    // 204 of 255 is 80 % cover, so the page stays faintly visible.
    lv_obj_set_style_bg_opa(overlay, 204, 0);
    lv_obj_add_flag(overlay, LV_OBJ_FLAG_CLICKABLE);
    ui_kit::show(overlay, false);
    wait.overlay = overlay;
    lv_obj_t* panel = ui_kit::box(overlay, 240, 140, 0xFF424242);
    lv_obj_set_style_radius(panel, 16, 0);
    lv_obj_center(panel);
    wait.overlay_label = ui_kit::label(panel, text);
    lv_obj_align(wait.overlay_label, LV_ALIGN_CENTER, 0, 15);
    wait.wait_img = ui_kit::image(panel, "S:/app/resources/images/wait_img.png");
    lv_obj_align(wait.wait_img, LV_ALIGN_TOP_MID, 0, 15);
}

void ui_wait_overlay_show(UiWaitOverlay& wait, const char* text)
{
    lv_label_set_text(wait.overlay_label, text);
    ui_kit::show(wait.overlay, true);
    // A null callback removes every animation of the picture, so a repeated show turns it from
    // angle 0 again.
    lv_anim_del(wait.wait_img, nullptr);
    ui_wait_spinner_start(wait.wait_img);
}

void ui_wait_overlay_hide(UiWaitOverlay& wait)
{
    ui_kit::show(wait.overlay, false);
    lv_anim_del(wait.wait_img, nullptr);
}
