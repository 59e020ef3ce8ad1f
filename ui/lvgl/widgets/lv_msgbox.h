// The message box. The popups create it bare (lv_obj_class_create_obj and
// lv_obj_class_init_obj on a backdrop of their own) and fill it themselves;
// lv_msgbox_create builds the full box with a title, a text, a close button
// and a row of buttons, modal (on a backdrop of its own on the top layer)
// when it has no parent.
//
// lv_msgbox_close deletes the box, and its backdrop only when that is the
// box's own modal backdrop: a backdrop the caller made is the caller's.
#pragma once

#include "ui/lvgl/lv_obj.h"

typedef struct {
    lv_obj_t obj;
    lv_obj_t* title;
    lv_obj_t* close_btn;
    lv_obj_t* content;
    lv_obj_t* text;
    lv_obj_t* btns;  // a row of plain buttons, null without buttons
} lv_msgbox_t;

extern const lv_obj_class_t lv_msgbox_class;
extern const lv_obj_class_t lv_msgbox_backdrop_class;

// btn_txts ends with an empty text (or is null).
lv_obj_t* lv_msgbox_create(lv_obj_t* parent, const char* title, const char* txt, const char* btn_txts[],
                           bool add_close_btn);
lv_obj_t* lv_msgbox_get_title(lv_obj_t* mbox);
lv_obj_t* lv_msgbox_get_close_btn(lv_obj_t* mbox);
lv_obj_t* lv_msgbox_get_text(lv_obj_t* mbox);
lv_obj_t* lv_msgbox_get_content(lv_obj_t* mbox);
lv_obj_t* lv_msgbox_get_btns(lv_obj_t* mbox);
void lv_msgbox_close(lv_obj_t* mbox);
void lv_msgbox_close_async(lv_obj_t* mbox);
