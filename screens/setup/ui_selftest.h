// The factory self-test wizard, opened by "M8822": three steps that check
// homing, the filament sensor and part fan, heating and resonance of a
// finished printer. It has no event sources of its own: while one of its
// steps is shown it takes the homing events of the move page, the heater
// faults of the preheat page and the resonance progress, which their own
// pages leave alone meanwhile. Its texts are fixed Chinese.
#pragma once

#include "screens/popups/ui_popup.h"
#include "ui/lvgl/lvgl.h"

lv_obj_t* ui_selftest_step1_create();
lv_obj_t* ui_selftest_step2_create();
lv_obj_t* ui_selftest_step3_create();
// Every pass of the second group.
void ui_selftest_update();
// The retry box's result: 0 ends the test, 1 restarts the shown step.
void ui_selftest_abort_result(PopupRequest* request, int choice);

extern int ui_selftest_nozzle_ok;
extern int ui_selftest_bed_ok;
extern int ui_selftest_shaper_started;

struct UiSelftestWidgets {
    lv_obj_t* steps[3];
    lv_obj_t* homing_marks[3];  // step 1: X, Y, Z
    lv_obj_t* sensor_mark;      // step 2
    lv_obj_t* heat_rows[2];     // step 3: nozzle, bed
    lv_obj_t* step3_marks[4];   // nozzle, bed, X, Y
    lv_obj_t* yes[3];           // null for step 1
    lv_obj_t* abort[3];
};
UiSelftestWidgets ui_selftest_widgets();
