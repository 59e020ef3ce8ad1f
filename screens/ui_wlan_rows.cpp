/*
 * Draws one page of networks into a fixed set of row widgets that are built once and then
 * refilled. Filling reads the shared scan list, state and connected entry, so a page calls it
 * again after any of them changes. The build step creates the rows but not the page buttons:
 * list.prev and list.next must be set before the first fill.
 */
#include "screens/ui_wlan_rows.h"

#include "screens/ui_services.h"
#include "screens/ui_widget_kit.h"

#include <cstdint>

std::atomic<int> ui_wlan_state_cache{0};
qm_wlan_ap_t ui_wlan_connected_entry = {};
qm_wlan_ap_t ui_wlan_scan_list[WLAN_SCAN_MAX] = {};

namespace {

using ui_kit::box;
using ui_kit::clickable;
using ui_kit::image;
using ui_kit::label;
using ui_kit::show;

#define IMG(name) "S:/app/resources/images/" name

const char* signal_icon(int level)
{
    // 67 and up is the first picture, 34 to 66 the second, 33 and below the third.
    return level > 66 ? IMG("200.png") : level > 33 ? IMG("201.png") : IMG("202.png");
}

const char* connected_icon(int level)
{
    return level > 66 ? IMG("203.png") : level < 34 ? IMG("205.png") : IMG("204.png");
}

void draw_row(UiWlanRows& list, int slot, const qm_wlan_ap_t& entry, const char* icon)
{
    show(list.rows[slot], true);
    show(list.separator[slot], true);
    show(list.lock[slot], entry.key_mgmt != 0);
    lv_img_set_src(list.signal[slot], icon);
    // The label keeps its own copy of the name, so a later change of the entry shows only after
    // another fill. The "%s" keeps a percent sign in a name from being read as a format.
    lv_label_set_text_fmt(list.ssid[slot], "%s", entry.ssid);
}

// The separator is a child of the root, not of the row, so hiding the row alone would leave its
// line on the screen.
void hide_row(UiWlanRows& list, int slot)
{
    show(list.rows[slot], false);
    show(list.separator[slot], false);
}

} // namespace

void ui_wlan_rows_build(UiWlanRows& list, lv_obj_t* root, lv_coord_t top, lv_event_cb_t on_row)
{
    for (int i = 0; i < UI_WLAN_ROWS; ++i) {
        // With top = 100 the rows stand at 100, 170, 240 and 310, and the first separator at 161.
        lv_coord_t y = static_cast<lv_coord_t>(top + 70 * i);
        lv_obj_t* row = lv_btn_create(root);
        lv_obj_set_size(row, 272, 60);
        lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, 0);
        lv_obj_set_style_border_width(row, 0, 0);
        lv_obj_set_style_pad_all(row, 0, 0);
        lv_obj_set_pos(row, 0, y);
        // The user data is the slot on the page, not an index into the scan list; the handler
        // needs the current page to work that out.
        lv_obj_add_event_cb(row, on_row, LV_EVENT_CLICKED, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        list.rows[i] = row;
        list.signal[i] = image(row, IMG("200.png"));
        lv_obj_set_size(list.signal[i], 28, 28);
        lv_obj_set_pos(list.signal[i], 16, 16);
        list.ssid[i] = label(row, "");
        lv_obj_set_size(list.ssid[i], 170, 23);
        lv_label_set_long_mode(list.ssid[i], LV_LABEL_LONG_DOT);
        lv_obj_align_to(list.ssid[i], list.signal[i], LV_ALIGN_OUT_RIGHT_MID, 3, 0);
        list.lock[i] = image(row, IMG("199.png"));
        lv_obj_align_to(list.lock[i], list.ssid[i], LV_ALIGN_OUT_RIGHT_MID, 8, 0);
        list.separator[i] = box(root, 240, 1, 0xFF4D4D4D);
        lv_obj_set_pos(list.separator[i], 16, static_cast<lv_coord_t>(y + 61));
        hide_row(list, i);
    }
}

void ui_wlan_rows_hide(UiWlanRows& list)
{
    for (int i = 0; i < UI_WLAN_ROWS; ++i)
        hide_row(list, i);
}

void ui_wlan_rows_fill(UiWlanRows& list, int page, int count)
{
    // Nine networks make three pages, so page 3 has no next; an empty list has 0 pages, so page 1
    // has none either.
    bool more = page < ui_wifi_page_count(count);
    clickable(list.next, more);
    lv_img_set_src(list.next, more ? IMG("36.png") : IMG("45.png"));
    bool back = page > 1;
    clickable(list.prev, back);
    lv_img_set_src(list.prev, back ? IMG("35.png") : IMG("44.png"));
    for (int slot = 0; slot < UI_WLAN_ROWS; ++slot) {
        // Page 2 shows indexes 4 to 7. Both bounds are tested before the entry is read, and an
        // empty name hides the row.
        int index = (page - 1) * UI_WLAN_ROWS + slot;
        if (index < count && index < WLAN_SCAN_MAX && ui_wlan_scan_list[index].ssid[0] != 0)
            draw_row(list, slot, ui_wlan_scan_list[index], signal_icon(ui_wlan_scan_list[index].signal));
        else
            hide_row(list, slot);
    }
    // Drawn last, so it replaces whatever the loop put in slot 0 and appears even when the scan
    // list is empty.
    if (page == 1 && ui_wlan_state_cache.load() == QM_WLAN_STATE_CONNECTED)
        draw_row(list, 0, ui_wlan_connected_entry, connected_icon(ui_wlan_connected_entry.signal));
}

bool ui_wlan_page_button_clicked(UiWlanRows& list, lv_event_t* event, int step)
{
    lv_event_code_t code = lv_event_get_code(event);
    lv_obj_t* button = step > 0 ? list.next : list.prev;
    if (code == LV_EVENT_PRESSED) {
        lv_img_set_src(button, step > 0 ? IMG("42.png") : IMG("41.png"));
    } else if (code == LV_EVENT_RELEASED) {
        // LVGL sends the release before the click, so the normal picture is back before the caller
        // acts on the true result.
        lv_img_set_src(button, step > 0 ? IMG("36.png") : IMG("35.png"));
    } else if (code == LV_EVENT_CLICKED) {
        ui_key_beep(event);
        return true;
    }
    return false;
}

int ui_wifi_page_count(int count)
{
    if (count <= 0)
        return 0;
    // Rounds up: 8 networks give 2 pages, 9 give 3.
    return count / UI_WLAN_ROWS + (count % UI_WLAN_ROWS != 0 ? 1 : 0);
}
