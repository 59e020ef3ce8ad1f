// The text area: an editable text shown by a label inside it, with a cursor
// (a character index) where text is inserted and before which it is
// deleted. One-line mode keeps the text on one line; a maximum length
// (characters, 0 for none) refuses what would go beyond it, a character at
// a time. The cursor is shown while the text area is focused
// (LV_STATE_FOCUSED); it does not blink, so a focused area draws the same
// frame every time.
//
// Password mode shows a bullet for every character; the character just
// typed stays readable for the password show time (1500 ms by default),
// then turns into a bullet too. lv_textarea_get_text always answers the
// real text.
#pragma once

#include "ui/lvgl/lv_obj.h"

#include <cstdint>

#define LV_TEXTAREA_CURSOR_LAST 0x7FFF
#define LV_TEXTAREA_DEF_PWD_SHOW_TIME 1500
// The placeholder's part: its text colour (grey by default) is styled here.
#define LV_PART_TEXTAREA_PLACEHOLDER LV_PART_CUSTOM_FIRST

struct _lv_timer_t;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* label;        // shows the text (bullets in password mode)
    char* text;             // the real text
    char* placeholder_txt;
    char* accepted_chars;
    char* pwd_bullet;       // null: the default bullet
    uint32_t max_length;
    uint32_t cursor_pos;    // in characters
    uint16_t pwd_show_time;
    struct _lv_timer_t* pwd_timer;
    uint8_t pwd_mode : 1;
    uint8_t one_line : 1;
    uint8_t pwd_reveal : 1;  // the last typed character is shown for now
} lv_textarea_t;

extern const lv_obj_class_t lv_textarea_class;

lv_obj_t* lv_textarea_create(lv_obj_t* parent);
// Inserts before the cursor and moves the cursor behind what went in. A
// character refused (beyond the maximum length or not accepted) is
// dropped; with a maximum length set, text is taken a character at a time.
void lv_textarea_add_char(lv_obj_t* obj, uint32_t c);
void lv_textarea_add_text(lv_obj_t* obj, const char* txt);
// Deletes the character before the cursor (nothing at the start).
void lv_textarea_del_char(lv_obj_t* obj);
// Deletes the character after the cursor (nothing at the end).
void lv_textarea_del_char_forward(lv_obj_t* obj);
// Replaces the whole text (through the same checks as typing) and puts the
// cursor at its end.
void lv_textarea_set_text(lv_obj_t* obj, const char* txt);
const char* lv_textarea_get_text(const lv_obj_t* obj);
void lv_textarea_set_placeholder_text(lv_obj_t* obj, const char* txt);
const char* lv_textarea_get_placeholder_text(lv_obj_t* obj);
// LV_TEXTAREA_CURSOR_LAST or beyond the end: behind the last character.
void lv_textarea_set_cursor_pos(lv_obj_t* obj, int32_t pos);
uint32_t lv_textarea_get_cursor_pos(const lv_obj_t* obj);
// Whether the cursor is drawn now (the text area is focused).
bool lv_textarea_cursor_is_shown(const lv_obj_t* obj);
void lv_textarea_set_password_mode(lv_obj_t* obj, bool en);
bool lv_textarea_get_password_mode(const lv_obj_t* obj);
void lv_textarea_set_password_show_time(lv_obj_t* obj, uint16_t time);
// The text shown for each hidden character (null: "\u2022").
void lv_textarea_set_password_bullet(lv_obj_t* obj, const char* bullet);
void lv_textarea_set_one_line(lv_obj_t* obj, bool en);
bool lv_textarea_get_one_line(const lv_obj_t* obj);
void lv_textarea_set_max_length(lv_obj_t* obj, uint32_t num);
uint32_t lv_textarea_get_max_length(lv_obj_t* obj);
// Only these characters may be typed (null: any).
void lv_textarea_set_accepted_chars(lv_obj_t* obj, const char* list);
lv_obj_t* lv_textarea_get_label(const lv_obj_t* obj);
