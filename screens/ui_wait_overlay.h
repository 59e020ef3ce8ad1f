// The connecting overlay of the Wi-Fi page and the first-boot network page:
// a full-screen dimmed layer that swallows touches, with a box holding the
// turning wait picture and a text under it.
#pragma once

#include "ui/lvgl/lvgl.h"

// The pages' widget records carry these, so their tests reach them by the
// same names on either page.
struct UiWaitOverlay {
    lv_obj_t* overlay;
    lv_obj_t* overlay_label;
    lv_obj_t* wait_img;
};

// Built hidden on `layer` with `text`.
void ui_wait_overlay_build(UiWaitOverlay& wait, lv_obj_t* layer, const char* text);
// Shown with `text`, its picture turning from the start.
void ui_wait_overlay_show(UiWaitOverlay& wait, const char* text);
// Hidden, its picture stopped.
void ui_wait_overlay_hide(UiWaitOverlay& wait);
