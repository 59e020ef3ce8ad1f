// The move-axis page: jogs the head and the bed by 1, 15 or 50 mm, homes all
// axes, X and Y, or Z, and switches the motors off. It also owns the
// interface's homing feedback: a wait box while homing runs from this page
// (or the module calibration page), and, for a homing failure wherever it
// happens, the main screen, a stop of the interface's print, a fault box
// naming the axis, a flush of the queued UI lines and an abort of motion.
#pragma once

#include "ui/lvgl/lvgl.h"
#include "ui/ui_screen_queue.h"

// Events of the page's queue and the homing codes they come from.
enum UiMoveEvent {
    UI_MOVE_HOMING_DONE = 0,      // code 12
    UI_MOVE_HOMING_STARTED = 1,   // code 11
    UI_MOVE_X_FAILED = 2,         // code 5
    UI_MOVE_Y_FAILED = 3,         // code 6
    UI_MOVE_Z_FAILED = 4,         // code 7
    UI_MOVE_NOT_HOMED = 5,        // code 13
    // For the factory self-test wizard, which waits for them; the move page
    // ignores them.
    UI_MOVE_X_HOMED = 6,          // code 8
    UI_MOVE_Y_HOMED = 7,          // code 9
    UI_MOVE_Z_HOMED = 8,          // code 10
};

extern ScreenQueue ui_move_queue;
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
