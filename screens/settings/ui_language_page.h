// The language page of the settings: two rows (Chinese, English) whose mark
// shows the language in force; a choice changes the language at once.
#pragma once

#include "ui/lvgl/lvgl.h"

// Builds the page (a 272 x 412 box centred on its screen) and registers its
// language listener; the screen's root.
lv_obj_t* ui_language_page_create();
