// The move-axis page: jogs the head and the bed by 1, 15 or 50 mm, homes all
// axes, X and Y, or Z, and switches the motors off. It also owns the
// interface's homing feedback: a wait box while homing runs from this page
// (or the module calibration page), and, for a homing failure wherever it
// happens, the main screen, a stop of the interface's print, a fault box
// naming the axis, a flush of the queued UI lines and an abort of motion.
#pragma once

#include "screens/ui_page_events.h"
#include "ui/lvgl/lvgl.h"

extern float ui_move_step;

// Builds the page (a screen) and registers its homing listener; the root.
lv_obj_t* ui_move_create();
// Every UI pass (first group).
void ui_move_update();
// The homing listener (host thread): pushes the event of its code.
void ui_move_on_homing_event(unsigned code);

struct UiMoveWidgets {
    lv_obj_t* root;
    lv_obj_t* back;
    lv_obj_t* steps[3];
    lv_obj_t* highlights[3];
    lv_obj_t* x_add;
    lv_obj_t* x_reduce;
    lv_obj_t* y_add;
    lv_obj_t* y_reduce;
    lv_obj_t* z_add;
    lv_obj_t* z_reduce;
    lv_obj_t* xy_home;
    lv_obj_t* z_home;
    lv_obj_t* motor_off;
    lv_obj_t* all_home;
};
UiMoveWidgets ui_move_widgets();
