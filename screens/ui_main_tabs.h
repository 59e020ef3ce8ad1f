// The three tabs of the main screen and the pages their Parts build into
// them: each builder is called once by ui_main_create with the tab's page
// (pad 0, not scrollable) as parent, and builds its whole content there.
// Each lives in a file of its own (ui_print_tab.cpp, ui_tools_tab.cpp,
// ui_settings_tab.cpp), which the screen modules of those tabs fill.
#pragma once

#include "ui/lvgl/lvgl.h"

// Tab 0: the file lists of the internal store, the USB disk and the history.
void ui_print_tab_create(lv_obj_t* page);
// Tab 1: the Preheat, Filament and Control sub-tabs.
void ui_tools_tab_create(lv_obj_t* page);
// Whether the Tools tab shows its Filament sub-tab (sub-tab 1), which works
// with relative extrusion; false while the Tools tab has no sub-tabs.
bool ui_tools_filament_subtab_active();
// Tab 2: the settings list.
void ui_settings_tab_create(lv_obj_t* page);
// The more-settings page the settings tab opens, built after the three tabs.
void ui_more_settings_create();
