// The main screen: a tab view that fills the display, its Print, Tools and
// Settings tabs chosen by a bar of three icons at the bottom. Choosing a tab
// sets the extrusion mode the tab works with: relative ("M83") on the Tools
// tab's Filament sub-tab, absolute ("M82") everywhere else.
#pragma once

#include "ui/lvgl/lvgl.h"

constexpr int UI_MAIN_TAB_PRINT = 0;
constexpr int UI_MAIN_TAB_TOOLS = 1;
constexpr int UI_MAIN_TAB_SETTINGS = 2;
constexpr int UI_MAIN_TABS = 3;

// The tab view, created as a screen by ui_main_create.
extern lv_obj_t* ui_main_screen;

// Builds the tab view, its bar and the three tabs' pages (through the
// builders of ui_main_tabs.h); called once by ui_init.
void ui_main_create();
// The page of a tab (0 Print, 1 Tools, 2 Settings); null before the screen exists.
lv_obj_t* ui_main_tab_page(int tab);
// The bar's icon and label of a tab.
lv_obj_t* ui_main_tab_icon(int tab);
lv_obj_t* ui_main_tab_label(int tab);
// LV_EVENT_VALUE_CHANGED (the user chose a tab) and LV_EVENT_REFRESH (the
// language changed) of the tab view.
void ui_main_tab_changed_handler(lv_event_t* event);
