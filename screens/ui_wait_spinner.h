// The turning wait picture of popups and busy pages.
#pragma once

#include "ui/lvgl/lvgl.h"

// The wait picture of popups and busy pages turns for ever: a whole turn
// (3600 tenths of a degree) every 1.5 s.
void ui_wait_spinner_start(lv_obj_t* img);
