// The first-boot pages: language, area, Wi-Fi network, cloud and welcome,
// then the operation guide's start page. The network page lists what the
// Wi-Fi manager's periodic scans found and shares the Wi-Fi view state and
// the text keyboard with the Wi-Fi page; it has its own rows and queue. UI
// thread only, but for the observer.
#pragma once

#include "platform/qm_wlan_types.h"
#include "screens/ui_wait_overlay.h"
#include "screens/ui_wlan_rows.h"
#include "ui/lvgl/lvgl.h"

extern int ui_boot_page_index;
extern int ui_boot_list_count;
extern qm_wlan_ap_t ui_boot_selected_entry;

// Language, area and welcome pages; the language page's root.
lv_obj_t* ui_boot_language_create();
lv_obj_t* ui_boot_network_create();
lv_obj_t* ui_boot_cloud_create();
void ui_boot_update();
void ui_boot_on_wlan_event(void* event, void* user);

// The network page's list of networks and its connecting overlay come first.
struct UiBootWidgets : UiWlanRows, UiWaitOverlay {
    lv_obj_t* language_root;
    lv_obj_t* language_rows[2];
    lv_obj_t* language_marks[2];
    lv_obj_t* language_next;
    lv_obj_t* area_root;
    lv_obj_t* area_rows[2];
    lv_obj_t* area_marks[2];
    lv_obj_t* area_next;
    lv_obj_t* network_root;
    lv_obj_t* empty_img;
    lv_obj_t* page_box;
    lv_obj_t* network_skip;
    lv_obj_t* network_next;
    lv_obj_t* cloud_root;
    lv_obj_t* cloud_ssid;
    lv_obj_t* cloud_state;
    lv_obj_t* cloud_bt_name;
    lv_obj_t* cloud_app_img;
    lv_obj_t* cloud_qrcode;
    lv_obj_t* cloud_skip;
    lv_obj_t* cloud_next;
    lv_obj_t* welcome_root;
    lv_obj_t* finish;
};
const UiBootWidgets& ui_boot_widgets();
