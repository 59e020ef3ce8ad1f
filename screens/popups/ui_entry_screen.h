// What the text keyboard and the numeric keypad share: the screen they load
// when they close, and the handler of their back buttons.
#pragma once

#include "ui/lvgl/lvgl.h"

// Set by the opener before it loads the keyboard or the keypad.
extern lv_obj_t* ui_entry_return_screen;

// Back buttons: a click loads the return screen; pressing shows "47.png"
// in the button, releasing "46.png" again.
void ui_keyboard_back_handler(lv_event_t* event);

// The back button both screens put on their root: 72 x 72 with the close
// picture centred.
lv_obj_t* ui_entry_back_button(lv_obj_t* root, lv_coord_t x, lv_coord_t y);
// The one-line text area of both: radius 4, pad 8, dark grey, white text
// of size 22, focused so that the cursor shows.
lv_obj_t* ui_entry_textarea(lv_obj_t* panel, uint32_t max_length);
