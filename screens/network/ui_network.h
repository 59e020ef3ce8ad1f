// The network page (the network in use, the cloud state, the Bluetooth name,
// the app picture and the binding QR code, Reset Network, More Info), the
// more-info page (area, machine code, MAC) and the area page. Eight quick
// presses on the app picture open the factory page. UI thread only, but for
// the cloud observer.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <cstdint>

extern int ui_factory_tap_count;
extern int64_t ui_factory_tap_time;

// Builds the three pages, the queue, the language listener and the cloud
// observer; the network page's root. The other two by ui_network_pages().
lv_obj_t* ui_network_create();
// Drains the cloud events; the Bluetooth name while the page is shown.
void ui_network_update();
// The cloud observer (cloud client's thread).
void ui_network_on_cloud_event(void* event, void* user);

struct UiNetworkWidgets {
    lv_obj_t* root;
    lv_obj_t* back;
    lv_obj_t* wlan_row;
    lv_obj_t* ssid;
    lv_obj_t* state;
    lv_obj_t* bt_name;
    lv_obj_t* app_img;
    lv_obj_t* factory_spot;
    lv_obj_t* qrcode;
    lv_obj_t* reset;
    lv_obj_t* more;
    lv_obj_t* info_root;
    lv_obj_t* info_back;
    lv_obj_t* area_row;
    lv_obj_t* area_name;
    lv_obj_t* machine_code;
    lv_obj_t* mac;
    lv_obj_t* area_root;
    lv_obj_t* area_back;
    lv_obj_t* area_rows[2];
    lv_obj_t* area_marks[2];
};
const UiNetworkWidgets& ui_network_widgets();
