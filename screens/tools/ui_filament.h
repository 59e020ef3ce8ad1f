// The Filament sub-tab of the Tools tab: feeds and withdraws filament by 25,
// 50 or 100 mm at the nozzle's temperature. The host is in relative
// extrusion while this sub-tab is shown (screens/ui_tools.h), so every line
// moves the filament by its E value. Below 207 °C the page moves nothing and
// offers to heat the nozzle instead.
#pragma once

#include "screens/popups/ui_popup.h"
#include "ui/lvgl/lvgl.h"

constexpr int UI_KEYPAD_FIELD_FILAMENT_TARGET = 5;

void ui_filament_create(lv_obj_t* page);
// Second group of a pass: not while the printing or vibration page is shown.
void ui_filament_update();
void ui_filament_extrude();
void ui_filament_retract();
// The cold-nozzle notice's result: its button heats the nozzle to 210 °C.
void ui_filament_heat_default(PopupRequest* request, int choice);

// The length chosen (mm).
extern int ui_filament_length;

struct UiFilamentWidgets {
    lv_obj_t* field;
    lv_obj_t* current;
    lv_obj_t* target;
    lv_obj_t* abs;
    lv_obj_t* pla;
    lv_obj_t* lengths[3];
    lv_obj_t* highlights[3];
    lv_obj_t* extrude;
    lv_obj_t* retract;
};
UiFilamentWidgets ui_filament_widgets();
