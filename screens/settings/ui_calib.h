// The module position calibration page: "Position Calibration" runs the
// call table's probe at the levelling target spot (which leaves soft limits
// off and relative coordinates on); afterwards the arrows shift the head by
// the chosen step within 5 mm of the factory spot, probing again uses the
// shifted spot and Save writes it to the protected configuration. However
// the page is left after a probe, soft limits come back on and coordinates
// go back to absolute, and an unsaved spot is dropped.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <cstdint>

extern double ui_calib_x;
extern double ui_calib_y;
extern double ui_calib_step;
extern uint8_t ui_calib_probed;

// Builds the page (the "calibration" screen); returns the root.
lv_obj_t* ui_calib_create();
// The back button's action.
void ui_calib_exit();

struct UiCalibWidgets {
    lv_obj_t* root;
    lv_obj_t* back;
    lv_obj_t* step01;
    lv_obj_t* step1;
    lv_obj_t* right;
    lv_obj_t* left;
    lv_obj_t* up;
    lv_obj_t* down;
    lv_obj_t* probe;
    lv_obj_t* save;
};
UiCalibWidgets ui_calib_widgets();
