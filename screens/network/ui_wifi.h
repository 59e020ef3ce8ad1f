// The Wi-Fi settings page and its attributes page: the switch, the networks
// the Wi-Fi manager found four to a page, the scan button, connecting with a
// saved or typed password, and the connect requests handed over by M8821 and
// BLE provisioning (the Wi-Fi view state the network and first-boot pages
// share is in ui_wlan_rows.h). UI thread only, but for the observer.
#pragma once

#include "platform/qm_wlan_types.h"
#include "screens/ui_wait_overlay.h"
#include "screens/ui_wlan_rows.h"
#include "ui/lvgl/lvgl.h"

#include <atomic>

// The network page's SSID label, filled by the list refresh when that page
// exists (null until then).
extern lv_obj_t* ui_network_ssid_label;

extern int ui_wifi_page_index;
extern int ui_wifi_list_count;
extern qm_wlan_ap_t ui_wifi_selected_entry;
constexpr int UI_WIFI_ROWS = UI_WLAN_ROWS;

// Builds the page, its overlay on the system layer, registers the observer
// and the language listener, and takes the page's queue; the root.
lv_obj_t* ui_wifi_create();
lv_obj_t* ui_wifi_attr_create();
// Drains the page's queue (ui_update, on every screen).
void ui_wifi_update();
// Sets the switch and runs its handler, as a tap would (network reset).
void ui_wifi_set_switch(int on);
// The observer, called by the Wi-Fi manager on its thread.
void ui_wifi_on_wlan_event(void* event, void* user);

// The widgets, for the screens' tests.
struct UiWifiWidgets : UiWlanRows, UiWaitOverlay {
    lv_obj_t* root;
    lv_obj_t* back;
    lv_obj_t* scan_img;
    lv_obj_t* scan_btn;
    lv_obj_t* wifi_switch;
    lv_obj_t* list_label;
    lv_obj_t* page_box;
    lv_obj_t* off_img;
    lv_obj_t* empty_img;
    lv_obj_t* attr_root;
    lv_obj_t* attr_back;
    lv_obj_t* attr_values[4];
};
const UiWifiWidgets& ui_wifi_widgets();
