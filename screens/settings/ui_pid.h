// The PID calibration page: "Calibrate Nozzle PID", once confirmed, hides the
// status bar, sends "PID_CALIBRATE_NOZZLE" and keeps a wait box up; the
// calibration's end closes it and tells the user. A homing failure during
// the calibration is explained by the move page's homing feedback; its code
// here only brings the status bar back.
#pragma once

#include "ui/lvgl/lvgl.h"
#include "ui/ui_screen_queue.h"

// 0 stopped by a homing failure, 1 started, 2 finished.
extern ScreenQueue ui_pid_queue;

lv_obj_t* ui_pid_create();
// Second group of the UI pass.
void ui_pid_update();
// The calibration listener (host thread).
void ui_pid_on_calibrate_event(int code);

struct UiPidWidgets {
    lv_obj_t* root;
    lv_obj_t* back;
    lv_obj_t* nozzle;
};
UiPidWidgets ui_pid_widgets();
