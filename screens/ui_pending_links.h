// What the tools pages and the status bar take from screen modules and call
// table slots that are not in this tree yet, under the names those modules
// give them. Each goes once its module is here.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <atomic>

// Call table: temperatures and targets of the nozzle (the extruder's heater)
// and of the heated bed, read and written directly under the heater's lock;
// 0 (or nothing) without the heater.
void ui_api_get_nozzle_temp(double* out);
void ui_api_get_bed_temp(double* out);
void ui_api_get_nozzle_target(double* out);
void ui_api_get_bed_target(double* out);
void ui_api_set_nozzle_target(const int* degrees);
void ui_api_set_bed_target(const int* degrees);
// The tool head's stop request (any thread).
void ui_api_abort_motion();

// The pages call these slots through the table, as they will the call
// table's own; tests put their own functions in.
struct UiPendingApi {
    void (*set_nozzle_target)(const int* degrees);
    void (*set_bed_target)(const int* degrees);
    void (*get_nozzle_temp)(double* out);
    void (*get_bed_temp)(double* out);
    void (*get_nozzle_target)(double* out);
    void (*get_bed_target)(double* out);
    void (*abort_motion)();
};
extern UiPendingApi ui_pending_api;
// Puts the functions above back.
void ui_pending_api_reset();

// The UI settings record's values the tools pages use: feed rates in mm/min,
// the push before a retraction in mm, and the bounds of typed targets (the
// configured maximum less 15).
struct UiSettingsView {
    double ui_extrude_speed;
    double ui_retract_speed;
    double ui_retract_extrude_length;
    int ui_nozzle_target_max;
    int ui_bed_target_max;
};
UiSettingsView ui_settings_view();

// The main screen's tab view: the page of its Tools tab (index 1), made by
// the main screen's create function, and the active tab.
constexpr int UI_MAIN_TAB_TOOLS = 1;
lv_obj_t* ui_main_tools_page_create();
int ui_main_active_tab();

// Set while a print the interface started (or the host reported) runs. The
// operator's stand-in for the print pages sets it from its own thread.
extern std::atomic<int> ui_print_started;
