// The text keyboard: a 4 x 4 phone-style keypad whose letter keys show
// their group as candidates, a candidate typing its character. The opener
// names the return screen, empties the text area and loads the keyboard;
// "ok" sets ui_keyboard_confirmed and goes back, the back button goes back
// without it. UI thread only.
#pragma once

#include "ui/lvgl/lvgl.h"

extern lv_obj_t* ui_keyboard_screen;
extern lv_obj_t* ui_keyboard_textarea;  // one line, at most 64 characters
extern int ui_keyboard_confirmed;
extern int ui_keyboard_mode;  // 0 lower case, 1 upper case, 2 digits, 3 symbols

constexpr int UI_KEYBOARD_KEYS = 16;
constexpr int UI_KEYBOARD_CANDIDATES = 4;
// The text of each key by mode (its handler's user data).
extern const char* const ui_keyboard_maps[4][UI_KEYBOARD_KEYS];

// Builds the screen once (ui_init); returns its root.
lv_obj_t* ui_keyboard_create();
// Sets each key's handler text and pictures for the current mode.
void ui_keyboard_build_keys();
// Screen load: the candidates go; mode and text stay.
void ui_keyboard_hide_keys(lv_event_t* event);
void ui_keyboard_special_handler(lv_event_t* event);
void ui_keyboard_key_handler(lv_event_t* event);

// The widgets, for the screens' tests.
lv_obj_t* ui_keyboard_key(int index);
lv_obj_t* ui_keyboard_candidate(int index);
