// The dialog kinds: the builders the pump calls to put the current request
// on screen, and the handlers of the boxes that change a value inside the
// open box (speed mode, sort, fan, Z offset, screen-off time, filament
// detection). UI thread only.
#pragma once

#include "screens/popups/ui_popup.h"

void ui_popup_build_wait();
void ui_popup_build_ok();
void ui_popup_build_notice();
void ui_popup_build_fault_short();
void ui_popup_build_fault_long();
void ui_popup_build_heater_fault();
void ui_popup_build_retry_abort();
void ui_popup_build_confirm();
void ui_popup_build_reset_confirm();
void ui_popup_build_stop_confirm();
void ui_popup_build_pause_confirm();
void ui_popup_build_print_complete();
void ui_popup_build_file_actions();
void ui_popup_build_filament_detect();
void ui_popup_build_speed_mode();
void ui_popup_build_sort();
void ui_popup_build_fan();
void ui_popup_build_z_offset();
void ui_popup_build_screen_off();
void ui_popup_build_cancel_ok();
void ui_popup_build_cancel_ok_2();
void ui_popup_build_cancel_reset();
void ui_popup_build_yes_no_cancel();

void ui_popup_speed_mode_select_handler(lv_event_t* event);
void ui_popup_speed_mode_result(PopupRequest* request, int choice);
void ui_popup_sort_order_select_handler(lv_event_t* event);
void ui_popup_sort_key_select_handler(lv_event_t* event);
void ui_popup_sort_result(PopupRequest* request, int choice);
void ui_popup_fan_up_handler(lv_event_t* event);
void ui_popup_fan_down_handler(lv_event_t* event);
void ui_popup_fan_switch_handler(lv_event_t* event);
void ui_popup_z_step_fine_handler(lv_event_t* event);
void ui_popup_z_step_coarse_handler(lv_event_t* event);
void ui_popup_z_up_handler(lv_event_t* event);
void ui_popup_z_down_handler(lv_event_t* event);
void ui_popup_z_offset_result(PopupRequest* request, int choice);
void ui_popup_screen_off_select_handler(lv_event_t* event);
void ui_popup_filament_detect_switch_handler(lv_event_t* event);
// The nearest integer, halves away from zero.
double ui_round_half_away(double value);

// The values these boxes keep (UI thread).
extern int ui_speed_mode;             // 0 Stable, 1 Standard, 2 Sport
extern int ui_speed_percent;
extern int ui_popup_speed_choice;
extern int ui_popup_sort_key_choice;  // 0 name, 1 date, 2 size
extern int ui_popup_sort_order_choice;  // 0 ascending, 1 descending
extern int ui_files_sort_target;      // 1 local list, 0 U-disk list
extern int ui_popup_screen_off_choice;  // minutes; 999 never
extern int ui_popup_fan_percent;
extern double ui_popup_z_step;
extern int ui_filament_detect_enabled;
// The Z offset that the printing page shows and the Z box edits.
extern double ui_printing_z_offset;
// The percent of a speed mode (50, 100, 130).
int ui_speed_mode_percent(int mode);

// What the boxes ask of the printer and of the screens that own the values
// they edit. The defaults go through the G-code slots of the call table;
// tests and the screens that come later put theirs in.
struct UiPopupLinks {
    void (*set_speed_factor)(int percent);
    int (*get_fan_percent)();
    void (*set_fan_percent)(int percent);
    // The value the user sees; the link turns it into the G-code offset.
    void (*set_z_offset)(double value);
    void (*save_z_offset)(double value);
    void (*send_gcode)(const char* line);
    void (*request_settings_report)();
    // The sort box's result applies the choice to a list and redraws it.
    void (*apply_local_sort)(int key, int order);
    void (*apply_usb_sort)(int key, int order);
    // The more-settings page's screen-off minutes (5, 10, 20, 999).
    int (*screen_off_minutes)();
    // The Settings tab's filament-detection switch (null until that tab exists).
    lv_obj_t* (*settings_filament_switch)();
};
extern UiPopupLinks ui_popup_links;
// Puts the defaults back.
void ui_popup_links_reset();
// Where the default link finds the settings tab's filament-detection switch:
// the runtime names the tab's function, since a popup knows no page.
void ui_popup_set_settings_switch(lv_obj_t* (*source)());
