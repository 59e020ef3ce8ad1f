// The Preheat sub-tab of the Tools tab: the nozzle's and the bed's
// temperatures with their targets, targets typed on the numeric keypad, the
// PLA and ABS presets and Cooling. The page also owns the interface's
// heater-fault handling: a heater or sensor fault stops a print the
// interface runs, stops the printer ("M112") and shows a box whose only
// button reboots the device.
#pragma once

#include "screens/ui_popup.h"
#include "ui/ui_screen_queue.h"
#include "ui/lvgl/lvgl.h"

// Heater-fault codes of the host's heater checks, the page's queue events.
enum UiHeaterFault {
    UI_HEATER_FAULT_BED_HEATING = 0,
    UI_HEATER_FAULT_NOZZLE_HEATING = 1,
    UI_HEATER_FAULT_BED_SENSOR = 2,
    UI_HEATER_FAULT_NOZZLE_SENSOR = 3,
};

// Keypad field ids of the two targets.
constexpr int UI_KEYPAD_FIELD_BED_TARGET = 3;
constexpr int UI_KEYPAD_FIELD_NOZZLE_TARGET = 4;

extern ScreenQueue ui_preheat_queue;

void ui_preheat_create(lv_obj_t* page);
// Every UI pass (first group).
void ui_preheat_update();
// The heater-check listener (host or MCU dispatch thread): queues codes 0
// to 3, ignores others.
void ui_preheat_on_heater_fault(int code);
// Whether a heater fault was reported since start (any thread): its box
// explains the shutdown that follows it.
bool ui_preheat_fault_reported();
// The fault box's result: its only button (0) reports "free" to the cloud
// client and reboots through the command runner.
void ui_preheat_reboot_result(PopupRequest* request, int choice);

void ui_preheat_pla();
void ui_preheat_abs();
void ui_preheat_cool();

// upper when value > upper, lower when value < lower, else value (upper is
// tested first).
int ui_clamp_int(int value, int upper, int lower);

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
void ui_temp_field_show(const UiTempField& field, double current, double target);

struct UiPreheatWidgets {
    UiTempField nozzle;
    UiTempField bed;
    lv_obj_t* abs;
    lv_obj_t* pla;
    lv_obj_t* cool;
};
UiPreheatWidgets ui_preheat_widgets();
