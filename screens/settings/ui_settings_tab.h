// The Settings tab: the filament-detection switch and the lines to the move
// page, the fan box, the network and support pages and the more-settings
// panel, which shares the tab with the list (one of the two shows).
#pragma once

#include "ui/lvgl/lvgl.h"

struct UiSettingsTabWidgets {
    lv_obj_t* panel;
    lv_obj_t* filament_switch;
    lv_obj_t* move;
    lv_obj_t* fan;
    lv_obj_t* network;
    lv_obj_t* support;
    lv_obj_t* more;
};
UiSettingsTabWidgets ui_settings_tab_widgets();
// The tab's page (the more-settings panel's parent).
lv_obj_t* ui_settings_tab_page();
// The settings list panel (the more-settings back button shows it again).
lv_obj_t* ui_settings_list_panel();
// The switch the filament-detection box keeps in step (null before the tab).
lv_obj_t* ui_settings_filament_switch();
// Both switches of the tab from the settings record, once it is imported.
void ui_settings_tab_show_record();
// A switch image button: off and on pictures, checkable, 30-pixel extended
// click area.
lv_obj_t* ui_settings_switch_create(lv_obj_t* parent);
// Puts a switch in the checked or released state.
void ui_settings_switch_set(lv_obj_t* sw, bool on);
