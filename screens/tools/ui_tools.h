// The Tools tab of the main screen: a tab view of its own with the Preheat,
// Filament and Control sub-tabs. Changing sub-tab switches the extrusion
// mode: relative ("M83") while Filament is shown, absolute ("M82") otherwise,
// so the filament page's extrusion lines are relative moves.
#pragma once

#include "ui/lvgl/lvgl.h"

constexpr int UI_TOOLS_PREHEAT = 0;
constexpr int UI_TOOLS_FILAMENT = 1;
constexpr int UI_TOOLS_CONTROL = 2;

// Builds the sub-tab view in the Tools tab page, then the preheat, control
// and filament pages in that order, and registers its language listener.
void ui_tools_create(lv_obj_t* tools_page);
// The Tools tab's own tab view, and its active sub-tab (the main screen's
// tab handler asks it when Tools is entered).
lv_obj_t* ui_tools_tabview();
int ui_tools_active_subtab();

// Whether the main screen shows its Tools tab; the tools pages read their
// values only then.
bool ui_main_tools_tab_active();

// Send the extrusion mode, then load the main screen again.
void ui_tools_send_m82();
void ui_tools_send_m83();

// The control sub-page in sub-tab 2.
void ui_control_create(lv_obj_t* page);

// The control page's buttons, for the tests and the operator channel.
struct UiControlWidgets {
    lv_obj_t* autolevel;
    lv_obj_t* calibration;
    lv_obj_t* vibration;
};
UiControlWidgets ui_control_widgets();
