// The screens the interface built, by name: how a page finds another page
// without knowing it, and the roots every screen is built on.
#pragma once

#include "ui/lvgl/lvgl.h"
#include "ui/ui_screen_queue.h"

// The status bar's queue; its obj is the bar on the top layer.
extern ScreenQueue ui_status_bar;

// A screen root: 272 x 480 (or the size given), black, no pads or border,
// not scrollable; loaded with lv_disp_load_scr.
lv_obj_t* ui_screen_root_create(lv_coord_t width = 272, lv_coord_t height = 480);
// Names a screen, in creation order (the first 40 are kept); gives obj back.
lv_obj_t* ui_screen_add(const char* name, lv_obj_t* obj);
// Forgets every named screen, for a new build of the interface.
void ui_screen_registry_reset();
lv_obj_t* ui_main_screen_obj();
// A screen by the name ui_runtime_state gives it ("main", "printing",
// "selftest_step1", "language", ...); null when there is none.
lv_obj_t* ui_screen_named(const char* name);
// The name of a screen the interface built (null for any other object).
const char* ui_screen_name(const lv_obj_t* screen);
// The active screen, or null before a display exists.
lv_obj_t* ui_active_screen();
// True while the printing or the vibration-compensation page is shown.
bool ui_busy_page_active();
