// The device information page (model, firmware version, print size, Wi-Fi
// IP and the two firmware-update buttons) and the support page (after-sale
// and social QR pictures). The support page's builder also makes the
// firmware-update overlay on the system layer, which the update flows drive.
#pragma once

#include "ui/lvgl/lvgl.h"

// Builds the support page and the overlay; returns the page's root.
lv_obj_t* ui_support_create();
// Builds the device information page; returns its root.
lv_obj_t* ui_devinfo_create();
// The model and print size of the settings record on the page (the
// start-up import's last step).
void ui_devinfo_show_record();
// One UI pass: the update buttons' visibility (every 50 ms) and at most one
// queued event (0: the IP text changed).
void ui_devinfo_update();

// Any thread (the Wi-Fi observer): the connected address, or null when Wi-Fi
// is not connected. The text is copied whole under a lock, so the label
// never shows a half-written address.
void ui_devinfo_note_ip(const char* address);

// What the page shows, for tests and the operator channel.
struct UiDevinfoView {
    const char* ip;            // the IP label's text
    bool cloud_button;         // the cloud update button is shown
    bool udisk_button;         // the U-disk update button is shown
    bool overlay;              // the firmware-update overlay is shown
    const char* overlay_text;  // its status text
};
UiDevinfoView ui_devinfo_view();
