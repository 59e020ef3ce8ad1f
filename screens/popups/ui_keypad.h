// The numeric keypad: a whole number of at most three digits. The opener
// names the return screen, the value shown and the field it edits; confirm
// hands the number back in ui_keypad_result with the field copied into
// ui_keypad_result_field, which the opener's update reads and clears.
// UI thread only.
#pragma once

#include "ui/lvgl/lvgl.h"

// The fields of the openers. The preheat page edits the nozzle as 4 and the
// bed as 3: that page's own numbering.
enum {
    UI_KEYPAD_FIELD_NONE = 0,
    UI_KEYPAD_FIELD_PRINT_BED = 1,
    UI_KEYPAD_FIELD_PRINT_NOZZLE = 2,
    UI_KEYPAD_FIELD_PREHEAT_BED = 3,
    UI_KEYPAD_FIELD_PREHEAT_NOZZLE = 4,
    UI_KEYPAD_FIELD_EXTRUDE = 5,
};

extern lv_obj_t* ui_keypad_screen;
extern int ui_keypad_value;
extern int ui_keypad_field;
extern int ui_keypad_result;
extern int ui_keypad_result_field;

// Opens the keypad on a field with the value shown; it returns to the
// given screen. Nothing happens before the keypad is built.
void ui_keypad_open(int field, int value, lv_obj_t* return_screen);
// Builds the screen once (ui_init); returns its root.
lv_obj_t* ui_keypad_create();
// Screen load: the text area shows ui_keypad_value.
void ui_keypad_on_load(lv_event_t* event);
void ui_keypad_key_handler(lv_event_t* event);

// The widgets, for the screens' tests: keys row by row ("1" .. "9",
// confirm, "0", delete) and the text area.
lv_obj_t* ui_keypad_key(int index);
lv_obj_t* ui_keypad_textarea();
