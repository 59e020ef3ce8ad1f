// The list of networks the Wi-Fi page and the first-boot network page show
// alike: four rows a page (signal picture, name, lock, a separator under
// each), the scanned networks page by page with the connected one first on
// page one, and the previous and next page buttons.
#pragma once

#include "platform/qm_wlan_types.h"
#include "ui/lvgl/lvgl.h"

#include <atomic>

constexpr int UI_WLAN_ROWS = 4;

// The Wi-Fi view state the Wi-Fi, network and first-boot pages share (UI
// thread only, but for ui_wlan_state_cache).
// The manager's state as the observers last saw it (QM_WLAN_STATE_*).
extern std::atomic<int> ui_wlan_state_cache;
// The UI's copy of the connected network, shown while the state is connected.
extern qm_wlan_ap_t ui_wlan_connected_entry;
extern qm_wlan_ap_t ui_wlan_scan_list[WLAN_SCAN_MAX];
// The number of pages of a list of count networks.
int ui_wifi_page_count(int count);

// The pages' widget records start with these, so their tests reach the rows
// by the same names on either page.
struct UiWlanRows {
    lv_obj_t* rows[UI_WLAN_ROWS];
    lv_obj_t* signal[UI_WLAN_ROWS];
    lv_obj_t* ssid[UI_WLAN_ROWS];
    lv_obj_t* lock[UI_WLAN_ROWS];
    lv_obj_t* separator[UI_WLAN_ROWS];
    lv_obj_t* prev;
    lv_obj_t* next;
};

// The rows on `root`, the first at `top` and each 70 below the one before,
// hidden; a tap on a row reaches `on_row` with the row's slot as user data.
void ui_wlan_rows_build(UiWlanRows& list, lv_obj_t* root, lv_coord_t top, lv_event_cb_t on_row);
void ui_wlan_rows_hide(UiWlanRows& list);
// Page `page` (from 1) of the `count` scanned networks, the connected one
// in the first row of page one, and the page buttons usable as far as
// there are pages.
void ui_wlan_rows_fill(UiWlanRows& list, int page, int count);
// A page button's press and release pictures; true on its click, after
// the key beep.
bool ui_wlan_page_button_clicked(UiWlanRows& list, lv_event_t* event, int step);
