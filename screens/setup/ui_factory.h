// The hidden factory page: Wi-Fi module, storage and signal checks, the
// download speed test with a 100M or 300M file from the maker's storage (a
// setting of the factory image), device registration and the cloud
// environment switch.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <string>

// Builds the page and its overlays; returns the page's root.
lv_obj_t* ui_factory_create();
// One UI pass (also while the printing page is shown).
void ui_factory_update();

// The page's actions, as its buttons do them.
void ui_factory_select_size(int size);  // 0: 100M, 1: 300M
void ui_factory_start_download();       // queues the start
void ui_factory_stop_download();        // queues the stop
void ui_factory_register();             // the registration button

// What the page shows, for tests and the operator channel.
struct UiFactoryView {
    bool downloading;
    bool download_overlay;
    bool register_overlay;
    unsigned bar;
    std::string speed;         // the page's speed label
    std::string overlay_speed; // the overlay's "speed:..." label
    std::string button;        // the download button's text
    std::string notice;        // the last notice posted
};
UiFactoryView ui_factory_view();
