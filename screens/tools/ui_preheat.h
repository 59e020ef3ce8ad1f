// The Preheat sub-tab of the Tools tab: the nozzle's and the bed's
// temperatures with their targets, targets typed on the numeric keypad, the
// PLA and ABS presets and Cooling. The page also owns the interface's
// heater-fault handling: a heater or sensor fault stops a print the
// interface runs, stops the printer ("M112") and shows a box whose only
// button reboots the device.
#pragma once

#include "screens/ui_clamp.h"
#include "screens/ui_page_events.h"
#include "screens/ui_reading_text.h"
#include "screens/popups/ui_popup.h"
#include "ui/lvgl/lvgl.h"


// Keypad field ids of the two targets.
constexpr int UI_KEYPAD_FIELD_BED_TARGET = 3;
constexpr int UI_KEYPAD_FIELD_NOZZLE_TARGET = 4;

void ui_preheat_create(lv_obj_t* page);
// Every UI pass (first group).
void ui_preheat_update();
// The heater-check listener (host or MCU dispatch thread): queues codes 0
// to 3, ignores others.
void ui_preheat_on_heater_fault(int code);
// Whether a heater fault was reported since start (any thread): its box
// explains the shutdown that follows it.
bool ui_preheat_fault_reported();
// The text of the first heater fault's box (UI thread), null before one.
const char* ui_preheat_fault_text();
// The fault box's result: its only button (0) reports "free" to the cloud
// client and reboots through the command runner.
void ui_preheat_reboot_result(PopupRequest* request, int choice);

void ui_preheat_pla();
void ui_preheat_abs();
void ui_preheat_cool();

// A temperature field: "current/target °C" in a bordered button, the current
// value in orange left of the "/", the target in white right of it. The
// filament page has one too.
struct UiTempField {
    lv_obj_t* button;
    lv_obj_t* slash;
    lv_obj_t* current;
    lv_obj_t* target;
    lv_obj_t* unit;
};
UiTempField ui_temp_field_create(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h);
// The reading shows as "--" outside its heater's range (ui_reading_text.h).
void ui_temp_field_show(const UiTempField& field, UiHeater heater, double current, double target);

struct UiPreheatWidgets {
    UiTempField nozzle;
    UiTempField bed;
    lv_obj_t* abs;
    lv_obj_t* pla;
    lv_obj_t* cool;
};
UiPreheatWidgets ui_preheat_widgets();
