// The more-settings panel, the second panel of the Settings tab: key sound,
// screen-off time, PID calibration, the operation guide, language, device
// information, log export to the USB disk and system restore. It owns the
// screen-off timer (backlight off after the chosen minutes without touch,
// on again at the next touch, which presses nothing else) and performs the
// log export and the system restore itself.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <cstddef>
#include <cstdint>

extern uint8_t ui_backlight_on;

// Builds the panel in the Settings tab page (hidden), the screen-off timer
// and the touch catcher on the top layer.
void ui_more_settings_create();
lv_obj_t* ui_more_settings_panel();
// The key-sound switch from the settings record.
void ui_more_settings_show_record();
// One tick of the screen-off timer (the timer runs it every second).
void ui_more_settings_screen_off_timer(lv_timer_t* timer);
// The log export (the confirmed box runs it): the encrypted logs to the USB
// disk, or the notice that there is none.
void ui_more_settings_log_export();
// The system restore (the confirmed box runs it): ends in a reboot.
void ui_more_settings_restore();

// Where the USB disk is mounted: 0 with the folder in the buffer, -1 without
// a disk (the disk module's answer by default; tests put theirs in).
extern int (*ui_more_settings_usb_path)(char* buffer, size_t size);

struct UiMoreSettingsWidgets {
    lv_obj_t* panel;
    lv_obj_t* back;
    lv_obj_t* list;
    lv_obj_t* lines[8];
    lv_obj_t* sound_switch;
    lv_obj_t* page_up;
    lv_obj_t* page_down;
    lv_obj_t* catcher;
    lv_timer_t* timer;
};
UiMoreSettingsWidgets ui_more_settings_widgets();
