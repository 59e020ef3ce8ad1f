// The status bar: a 24-pixel strip on the top layer, above every screen, with
// the bed's and the nozzle's temperatures and targets, the Wi-Fi icon and the
// U-disk icon. Its update, on every UI pass, reads the temperatures through
// the call table and tells the temperature listeners (ui/ui_status_bar.h).
#pragma once

#include "platform/qm_wlan_types.h"
#include "ui/lvgl/lvgl.h"

// Events of the bar's queue (ui_status_bar in screens/ui_screen_registry.h).
enum UiStatusBarEvent {
    UI_STATUS_WIFI_DOWN = 0,
    UI_STATUS_WIFI_CONNECTED = 1,
    UI_STATUS_WIFI_SIGNAL = 2,
    UI_STATUS_INTERNET_LOST = 3,
    UI_STATUS_INTERNET_UP = 4,
    UI_STATUS_DISK_ADDED = 5,
    UI_STATUS_DISK_REMOVED = 6,
};

// Builds the bar on the top layer, creates its queue and registers its
// Wi-Fi, network and disk observers. Called once by ui_init.
void ui_status_bar_create();
// One pass: temperatures and their listeners, then the queued events.
void ui_status_bar_update();
// Hides or shows the bar (pages that fill the whole screen hide it); nothing
// before the bar is built.
void ui_status_bar_set_hidden(bool hidden);

// The observers (any worker thread): they only push into the queue.
void ui_status_bar_on_wlan_event(void* event, void* user);
void ui_status_bar_on_net_event(void* event, void* user);
void ui_status_bar_on_disk_event(void* event, void* user);

// Where the bar reads the platform's state; the platform's functions unless
// a test names others.
struct UiStatusBarSources {
    // Bed temperature, bed target, nozzle temperature, nozzle target: the
    // call table's slots 17, 20, 15 and 18.
    void (*temperatures)(double* bed, double* bed_target, double* nozzle, double* nozzle_target);
    qm_wlan_state_t (*wlan_state)();
    int (*wlan_signal)();
    int (*wlan_connection)(qm_wlan_ap_t* record);
    int (*wan_connected)();
    int (*disk_mounted)(int kind);
    // Whether the bed's (or the nozzle's) reading lies within its heater's
    // range; null takes every reading as valid.
    bool (*reading_valid)(bool bed, double degrees);
};
void ui_status_bar_set_sources(const UiStatusBarSources& sources);
UiStatusBarSources ui_status_bar_platform_sources();

// The bar's widgets, for the tests and the operator channel.
struct UiStatusBarWidgets {
    lv_obj_t* bar;
    lv_obj_t* bed_label;
    lv_obj_t* bed_unit;
    lv_obj_t* nozzle_label;
    lv_obj_t* nozzle_unit;
    lv_obj_t* wifi_icon;
    lv_obj_t* disk_icon;
    lv_obj_t* bed_icon;
    lv_obj_t* nozzle_icon;
    lv_obj_t* shutdown_label;  // shown in place of the temperatures while the printer is shut down
};
UiStatusBarWidgets ui_status_bar_widgets();
