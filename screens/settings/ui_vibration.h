// The vibration compensation page: loading it sends
// "SHAPER_CALIBRATE_SCRIPT" and its picture, message and Finish button
// follow the resonance tester's progress codes (0 to 7), which its listener
// queues unchanged. The operation guide's vibration page and the factory
// self-test's last step read the same queue; each takes the events only
// while it is shown.
#pragma once

#include "screens/ui_page_events.h"
#include "ui/lvgl/lvgl.h"

// Builds the page and its queue; returns the root.
lv_obj_t* ui_vibration_create();
// First group of the UI pass.
void ui_vibration_update();
// The start sequence, run when the page is loaded.
void ui_vibration_start();
// The one resonance listener (host thread): codes 0 to 7 go into the queue.
int ui_vibration_on_shaper_event(int code);

struct UiVibrationWidgets {
    lv_obj_t* root;
    lv_obj_t* picture;
    lv_obj_t* message;
    lv_obj_t* hint;
    lv_obj_t* finish;
    lv_obj_t* finish_label;
};
UiVibrationWidgets ui_vibration_widgets();
