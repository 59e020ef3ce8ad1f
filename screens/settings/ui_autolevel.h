// The auto-levelling page: loading it sends "G29" and its three step markers
// follow the host's levelling machine by state name (heating, wiping,
// probing); Finish turns on once the machine is back at "IDLE" from
// "BED_MESH". It also owns the interface's probe-fault feedback: a failed
// bed-mesh probing or PROBE, wherever it happens, posts a fault box and
// loads the main screen.
#pragma once

#include "ui/lvgl/lvgl.h"
#include "ui/ui_screen_queue.h"

enum UiAutolevelEvent {
    UI_AUTOLEVEL_PROBE_FAILED = 0,     // probe code 3
    UI_AUTOLEVEL_BED_MESH_FAILED = 1,  // probe code 1
};

extern ScreenQueue ui_autolevel_queue;
extern uint8_t ui_autolevel_free_reported;

// Where the page reads the levelling machine's current and previous state
// names (the host module's by default; tests put theirs in).
extern const char* (*ui_autolevel_state_name)();
extern const char* (*ui_autolevel_prev_state_name)();

// Builds the page (a 272 x 412 root, centred) and registers its probe
// listener; returns the root.
lv_obj_t* ui_autolevel_create();
// Second group of the UI pass.
void ui_autolevel_update();
// Probe listener (host thread).
void ui_autolevel_on_probe_event(unsigned code);
void ui_autolevel_on_language(int unused);

struct UiAutolevelWidgets {
    lv_obj_t* root;
    lv_obj_t* title_bar;  // the blue bar under the title
    lv_obj_t* markers[3];
    lv_obj_t* numbers[3];
    lv_obj_t* labels[3][2];  // step label, description
    lv_obj_t* finish;
    lv_obj_t* finish_label;
};
UiAutolevelWidgets ui_autolevel_widgets();
