/*
 * Builds three linked screens for the network, cloud and area settings and keeps their widgets in
 * one file-level struct that the handlers write to. Each screen reads the current Wi-Fi, cloud and
 * settings state when it starts loading, so a hidden screen may hold old text without harm. Cloud
 * connection changes arrive on the client's thread as integers in a queue, and ui_network_update
 * turns them into label text on the UI thread. ui_network_create has to run before the handlers,
 * which use the widgets without checking for null. Choosing an area updates the settings, the
 * printer and the cloud client in one handler.
 */
#include "screens/network/ui_network.h"
#include "screens/ui_widget_kit.h"

#include "net/bx_app.h"
#include "platform/log.h"
#include "platform/qm_bt.h"
#include "platform/qm_net.h"
#include "platform/qm_time.h"
#include "platform/qm_wlan.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "screens/network/ui_wifi.h"
#include "ui/ui_printer_api.h"

#include <cstdio>
#include <cstring>

// Counts the quick presses that follow the first one of a series. on_factory_tap sets it back to 0
// on a slow press and when the factory page opens.
int ui_factory_tap_count = 0;
// Time of the latest press as qm_time_now gives it. It starts at 0, so the very first press
// normally sees a large gap and just begins a series.
int64_t ui_factory_tap_time = 0;

namespace {

using ui_kit::box;
using ui_kit::label;
using ui_kit::image;

// LVGL file paths start with a drive letter, here S. The prefix is joined by literal
// concatenation, so name has to be a string literal and not a variable.
#define IMG(name) "S:/app/resources/images/" name

constexpr int TEXT_AREA = 151;
// Name of area 0. Area 1 has the next number, so the code adds the area index: 152 + 1 = 153.
constexpr int TEXT_GLOBAL = 152;
constexpr int TEXT_RESET_TITLE = 134;
constexpr int TEXT_RESET_TEXT = 135;
// First of ten consecutive texts. Slot i of fixed_texts shows text 165 + i, so texts 167 and 174
// below are also offsets 2 and 9 of this run.
constexpr int TEXT_CLOUD = 165;
constexpr int TEXT_UNCONNECTED = 167;
constexpr int TEXT_MORE_INFO = 174;
constexpr int TEXT_CONNECTED = 207;
// A value this machine does not know (no registration, no interface).
constexpr const char* UNKNOWN = ui_kit::NO_VALUE;
constexpr uint32_t RED = 0xFFFF7538;
constexpr uint32_t GREEN = 0xFF1ED690;
constexpr const char* BT_PLACEHOLDER = "Brindlex-office";
// Compared with the presses after the first one, so the factory page opens on press 7 + 1 = 8.
constexpr int FACTORY_PRESSES = 7;

UiNetworkWidgets w = {};
// Carries 1 for connected and 0 for disconnected from the cloud client's thread to the UI thread.
ScreenQueue cloud_events;
lv_obj_t* fixed_texts[16] = {};  // labels of texts 165..174 on the network page
lv_obj_t* info_title = nullptr;
lv_obj_t* info_area_caption = nullptr;
lv_obj_t* area_title = nullptr;
lv_obj_t* area_labels[2] = {};
// Once for the process, as soon as the cloud client has its observer list
// (it starts before the interface on the device).
bool cloud_observed = false;

// Tried again from ui_network_update until the registration returns 0, and not repeated after
// that. The flag survives a rebuild of the pages, so a second ui_network_create does not register
// the observer twice.
void observe_cloud()
{
    if (!cloud_observed)
        cloud_observed = bx_app_register_callback(ui_network_on_cloud_event, nullptr) == 0;
}

// A button with clear set is invisible but still takes touches, which is how whole rows and the
// area over a picture become pressable.
lv_obj_t* button(lv_obj_t* parent, lv_coord_t width, lv_coord_t height, uint32_t colour, bool clear)
{
    lv_obj_t* b = lv_btn_create(parent);
    lv_obj_set_size(b, width, height);
    lv_obj_set_style_bg_color(b, lv_color_hex(colour), 0);
    lv_obj_set_style_bg_opa(b, clear ? LV_OPA_TRANSP : LV_OPA_COVER, 0);
    lv_obj_set_style_border_width(b, 0, 0);
    lv_obj_set_style_pad_all(b, 0, 0);
    return b;
}

// A page header at y 34: back button with its icon and the centred title.
lv_obj_t* header(lv_obj_t* root, lv_obj_t** back, int title_text, lv_event_cb_t on_back)
{
    lv_obj_t* bar = box(root, 272, 50, 0xFF000000);
    lv_obj_set_pos(bar, 0, 34);
    *back = button(bar, 100, 50, 0xFF000000, true);
    lv_obj_add_event_cb(*back, on_back, LV_EVENT_CLICKED, nullptr);
    // The back icon at the header's left end, as on every page with a
    // header: a long title keeps clear of it.
    lv_obj_set_pos(image(*back, IMG("setting_back_icon.png")), 0, 0);
    lv_obj_t* title = label(bar, ui_text(title_text), 0xFFFFFFFF, 20);
    lv_obj_center(title);
    return title;
}

// A name without a registered screen is ignored, and the current screen stays.
void load(const char* name)
{
    if (lv_obj_t* screen = ui_screen_named(name))
        lv_disp_load_scr(screen);
}

// Filters and acknowledges in one step: the key beep sounds just for a real click, so a handler
// that calls this must not beep again itself.
bool clicked(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return false;
    ui_key_beep(event);
    return true;
}

// Sets text and colour together so that they cannot disagree. Called both from refresh, with the
// client's current state, and from ui_network_update, with a queued event.
void show_state(bool connected)
{
    lv_label_set_text(w.state, ui_text(connected ? TEXT_CONNECTED : TEXT_UNCONNECTED));
    lv_obj_set_style_text_color(w.state, lv_color_hex(connected ? GREEN : RED), 0);
    lv_obj_align(w.state, LV_ALIGN_RIGHT_MID, -6, 0);
}

// Writes to two pages at once: the QR code is on the network page and the text label on the
// more-info page. Both must exist before the first call.
void show_machine_code()
{
    char code[128] = {};
    if (bx_app_get_machine_code(code) != 0) {
        // Without a code the old QR picture is hidden as well, so a code that is no longer valid
        // cannot be scanned.
        lv_obj_add_flag(w.qrcode, LV_OBJ_FLAG_HIDDEN);
        lv_label_set_text(w.machine_code, UNKNOWN);
    } else {
        lv_obj_clear_flag(w.qrcode, LV_OBJ_FLAG_HIDDEN);
        lv_qrcode_update(w.qrcode, code, static_cast<uint32_t>(std::strlen(code)));
        lv_obj_center(w.qrcode);
        lv_label_set_text(w.machine_code, code);
    }
    lv_obj_align(w.machine_code, LV_ALIGN_RIGHT_MID, -25, 0);
}

void refresh(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_SCREEN_LOAD_START)
        return;
    // The state is asked from the client on each load instead of being remembered from events, so
    // the label is right even if no event has come since start.
    int state = bx_app_get_connect_state();
    lv_img_set_src(w.app_img, ui_settings.ui_cloud_area == 1 ? IMG("227.png") : IMG("230.png"));
    // The entry is used just while the cached state is connected; in other states it may still
    // name the previous network, so the label is emptied.
    lv_label_set_text(w.ssid, ui_wlan_state_cache.load() == QM_WLAN_STATE_CONNECTED ? ui_wlan_connected_entry.ssid : "");
    show_machine_code();
    show_state(state == BX_APP_STATE_CONNECTED);
}

void on_wifi_entry(lv_event_t* event)
{
    if (clicked(event))
        load("wifi");
}

void on_back(lv_event_t* event)
{
    if (clicked(event))
        load("main");
}

// Choice 0 returns to the network page and choice 1 performs the reset; other values do nothing
// but beep. The beep gets a null event because the popup hands over a choice and no LVGL event.
void on_reset_result(PopupRequest* /*request*/, int choice)
{
    ui_key_beep(nullptr);
    if (choice == 0) {
        load("network");
    } else if (choice == 1) {
        qm_wlan_reset();
        // Sends the switch's change event to the Wi-Fi page, whose handler turns the radio on and
        // stores the setting, so Wi-Fi is switched on after the reset even if it was off.
        ui_wifi_set_switch(1);
    }
}

void on_reset(lv_event_t* event)
{
    if (clicked(event))
        ui_popup_show_reset_confirm(ui_text(TEXT_RESET_TITLE), ui_text(TEXT_RESET_TEXT), on_reset_result, nullptr, nullptr);
}

void on_more(lv_event_t* event)
{
    if (clicked(event))
        load("network_info");
}

// Counts presses that follow each other with a gap of at most 1. Press 1 after a pause sets the
// count to 0, presses 2 to 8 raise it from 1 to 7, and press 8 opens the factory page.
void on_factory_tap(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_PRESSED)
        return;
    ui_key_beep(event);
    int64_t now = qm_time_now();
    // The subtraction is unsigned, so a clock that was set back gives a huge gap instead of a
    // negative one, and the series starts over. With a signed gap, a step backwards would pass the
    // test below.
    uint64_t gap = static_cast<uint64_t>(now) - static_cast<uint64_t>(ui_factory_tap_time);
    if (gap <= 1) {
        if (++ui_factory_tap_count >= FACTORY_PRESSES) {
            ui_factory_tap_count = 0;
            load("factory");
        }
    } else {
        ui_factory_tap_count = 0;
    }
    ui_factory_tap_time = qm_time_now();
}

void on_info_load(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_SCREEN_LOAD_START)
        return;
    // The Wi-Fi module notes the address when it starts the radio; before
    // that (or with Wi-Fi off) the interface itself still has it.
    char mac[64] = {};
    const bool known = qm_wlan_get_mac(mac, sizeof mac) == 0 || qm_netif_get_mac_address(0, mac, sizeof mac) == 0;
    // A call that succeeds but leaves the text empty is treated like a failure, so the row shows
    // the placeholder and not a blank.
    lv_label_set_text(w.mac, known && mac[0] != '\0' ? mac : UNKNOWN);
    show_machine_code();
    lv_obj_align(w.mac, LV_ALIGN_RIGHT_MID, -25, 0);
    lv_label_set_text(w.area_name, ui_text(TEXT_GLOBAL + (ui_settings.ui_cloud_area == 1 ? 1 : 0)));
    lv_obj_align(w.area_name, LV_ALIGN_RIGHT_MID, -25, 0);
}

void on_info_area(lv_event_t* event)
{
    if (clicked(event))
        load("cloud_area");
}

void on_info_back(lv_event_t* event)
{
    if (clicked(event))
        load("network");
}

// Acts like a pair of radio buttons: one mark is shown and the other hidden. An area other than 0
// or 1 leaves both hidden.
void show_area_mark(int area)
{
    for (int i = 0; i < 2; ++i) {
        if (i == area)
            lv_obj_clear_flag(w.area_marks[i], LV_OBJ_FLAG_HIDDEN);
        else
            lv_obj_add_flag(w.area_marks[i], LV_OBJ_FLAG_HIDDEN);
    }
}

void on_area_load(lv_event_t* event)
{
    if (lv_event_get_code(event) == LV_EVENT_SCREEN_LOAD_START)
        show_area_mark(ui_settings.ui_cloud_area);
}

// The area index travels in the event's user data, packed into the pointer by create_area_page.
// The setting is stored before the printer and the cloud client are told, and the page stays open
// so that the user sees the mark move.
void on_area_select(lv_event_t* event)
{
    if (!clicked(event))
        return;
    int area = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(event)));
    show_area_mark(area);
    ui_settings.ui_cloud_area = static_cast<uint8_t>(area);
    char line[32];
    // Choosing the second row, for example, sends "M8811 S1", followed by M8800.
    std::snprintf(line, sizeof line, "M8811 S%d", area);
    ui_api_send_gcode(line);
    ui_api_send_gcode("M8800");
    // The cloud client takes the new area's slot and broker.
    bx_app_set_settings(area, ui_settings.ui_cloud_env, ui_settings.ui_filament_detect_enabled);
    bx_app_load_connect_info();
    // Read again after the client has loaded the new area's connection data, so that the QR code
    // and the label show what it reports now, not the code from before the switch.
    show_machine_code();
}

void on_area_back(lv_event_t* event)
{
    if (clicked(event))
        load("network_info");
}

// Rewrites the static texts of all three pages. Titles and captions are used without a null check,
// so the listener must be registered after the pages are built.
void on_language(int /*language*/)
{
    // Slot 2 stays null because text 167 belongs to the cloud state label, which show_state sets;
    // the check below skips it.
    for (int i = 0; i < 10; ++i)
        if (fixed_texts[i] != nullptr)
            lv_label_set_text(fixed_texts[i], ui_text(TEXT_CLOUD + i));
    lv_label_set_text(info_title, ui_text(TEXT_MORE_INFO));
    lv_label_set_text(info_area_caption, ui_text(TEXT_AREA));
    lv_label_set_text(area_title, ui_text(TEXT_AREA));
    for (int i = 0; i < 2; ++i) {
        lv_label_set_text(area_labels[i], ui_text(TEXT_GLOBAL + i));
        lv_obj_center(area_labels[i]);
    }
}

// A full row: 252 wide at x 10 leaves 10 pixels on both sides of the 272 wide page.
lv_obj_t* row(lv_obj_t* root, lv_coord_t y, lv_coord_t height, uint32_t colour, bool clear)
{
    lv_obj_t* r = button(root, 252, height, colour, clear);
    lv_obj_set_pos(r, 10, y);
    lv_obj_set_style_radius(r, 0, 0);
    return r;
}

void create_network_page()
{
    lv_obj_t* root = ui_screen_root_create();
    w.root = root;
    lv_obj_add_event_cb(root, refresh, LV_EVENT_SCREEN_LOAD_START, nullptr);
    fixed_texts[0] = header(root, &w.back, TEXT_CLOUD, on_back);

    w.wlan_row = row(root, 94, 44, 0xFF1F1F1F, false);
    lv_obj_add_event_cb(w.wlan_row, on_wifi_entry, LV_EVENT_CLICKED, nullptr);
    lv_obj_set_pos(label(w.wlan_row, "WLAN"), 6, 11);
    w.ssid = label(w.wlan_row, "", 0xFFB3B3B3);
    lv_obj_set_size(w.ssid, 161, 23);
    lv_obj_set_style_text_align(w.ssid, LV_TEXT_ALIGN_RIGHT, 0);
    lv_obj_set_pos(w.ssid, 76, 11);
    lv_obj_align(image(w.wlan_row, IMG("common_right_arrow.png")), LV_ALIGN_RIGHT_MID, -6, 0);
    // Shares the label with the Wi-Fi page, which writes the network name into it when the
    // connection changes while another page is shown.
    ui_network_ssid_label = w.ssid;

    lv_obj_t* app_row = row(root, 144, 44, 0xFF1F1F1F, false);
    fixed_texts[1] = label(app_row, ui_text(TEXT_CLOUD + 1));
    lv_obj_set_pos(fixed_texts[1], 6, 11);
    w.state = label(app_row, ui_text(TEXT_UNCONNECTED), RED);
    lv_obj_align(w.state, LV_ALIGN_RIGHT_MID, -6, 0);

    lv_obj_t* bt_row = row(root, 194, 35, 0xFF000000, true);
    fixed_texts[3] = label(bt_row, ui_text(TEXT_CLOUD + 3));
    lv_obj_set_pos(fixed_texts[3], 6, 5);
    w.bt_name = label(bt_row, BT_PLACEHOLDER, 0xFF438DFF);
    lv_obj_align(w.bt_name, LV_ALIGN_RIGHT_MID, -6, 0);

    w.app_img = image(root, IMG("230.png"));
    lv_obj_set_size(w.app_img, 72, 72);
    lv_obj_set_pos(w.app_img, 10, 240);
    // Created after the picture and laid exactly over it, so this transparent button gets the
    // presses. It listens for PRESSED, which counts a tap on touch and does not wait for release.
    w.factory_spot = button(root, 72, 72, 0xFF000000, true);
    lv_obj_set_pos(w.factory_spot, 10, 240);
    lv_obj_add_event_cb(w.factory_spot, on_factory_tap, LV_EVENT_PRESSED, nullptr);
    fixed_texts[4] = label(root, ui_text(TEXT_CLOUD + 4));
    lv_obj_set_pos(fixed_texts[4], 87, 250);
    fixed_texts[5] = label(root, ui_text(TEXT_CLOUD + 5), 0xFFB3B3B3, 12);
    lv_obj_set_pos(fixed_texts[5], 87, 276);
    ui_kit::wrap_to_screen(fixed_texts[5], 87);

    lv_obj_t* binding = box(root, 72, 72, 0xFF1F1F1F);
    lv_obj_set_style_radius(binding, 10, 0);
    lv_obj_set_pos(binding, 10, 333);
    w.qrcode = lv_qrcode_create(binding, 72, lv_color_hex(0xFF000000), lv_color_hex(0xFFFFFFFF));
    // Hidden until show_machine_code has a code to draw.
    lv_obj_add_flag(w.qrcode, LV_OBJ_FLAG_HIDDEN);
    fixed_texts[6] = label(root, ui_text(TEXT_CLOUD + 6));
    lv_obj_set_pos(fixed_texts[6], 87, 349);
    fixed_texts[7] = label(root, ui_text(TEXT_CLOUD + 7), 0xFFB3B3B3, 12);
    lv_obj_set_pos(fixed_texts[7], 87, 375);
    ui_kit::wrap_to_screen(fixed_texts[7], 87);

    w.reset = button(root, 112, 44, RED, false);
    lv_obj_set_pos(w.reset, 16, 420);
    lv_obj_add_event_cb(w.reset, on_reset, LV_EVENT_CLICKED, nullptr);
    fixed_texts[8] = label(w.reset, ui_text(TEXT_CLOUD + 8));
    lv_obj_center(fixed_texts[8]);
    w.more = button(root, 112, 44, 0xFF424242, false);
    lv_obj_set_pos(w.more, 144, 420);
    lv_obj_add_event_cb(w.more, on_more, LV_EVENT_CLICKED, nullptr);
    fixed_texts[9] = label(w.more, ui_text(TEXT_CLOUD + 9));
    lv_obj_center(fixed_texts[9]);
}

void create_info_page()
{
    lv_obj_t* root = ui_screen_root_create();
    w.info_root = root;
    lv_obj_add_event_cb(root, on_info_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    info_title = header(root, &w.info_back, TEXT_MORE_INFO, on_info_back);
    w.area_row = button(root, 272, 60, 0xFF000000, true);
    lv_obj_set_pos(w.area_row, 0, 94);
    lv_obj_add_event_cb(w.area_row, on_info_area, LV_EVENT_CLICKED, nullptr);
    info_area_caption = label(w.area_row, ui_text(TEXT_AREA));
    lv_obj_set_pos(info_area_caption, 14, 17);
    w.area_name = label(w.area_row, ui_text(TEXT_GLOBAL), 0xFFCCCCCC);
    lv_obj_align(w.area_name, LV_ALIGN_RIGHT_MID, -25, 0);
    lv_obj_set_pos(image(w.area_row, IMG("common_right_arrow.png")), 254, 25);
    lv_obj_t* cn_row = box(root, 272, 60, 0xFF000000);
    lv_obj_set_pos(cn_row, 0, 164);
    lv_obj_set_pos(label(cn_row, "CN"), 14, 17);
    w.machine_code = label(cn_row, "", 0xFFCCCCCC);
    lv_obj_t* mac_row = box(root, 272, 60, 0xFF000000);
    lv_obj_set_pos(mac_row, 0, 234);
    lv_obj_set_pos(label(mac_row, "MAC"), 14, 17);
    w.mac = label(mac_row, "", 0xFFCCCCCC);
}

void create_area_page()
{
    lv_obj_t* root = ui_screen_root_create();
    w.area_root = root;
    lv_obj_add_event_cb(root, on_area_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    area_title = header(root, &w.area_back, TEXT_AREA, on_area_back);
    for (int i = 0; i < 2; ++i) {
        lv_obj_t* r = button(root, 272, 60, 0xFF000000, true);
        // The two rows lie at y 180 and 240, touching each other.
        lv_obj_set_pos(r, 0, static_cast<lv_coord_t>(180 + 60 * i));
        lv_obj_add_event_cb(r, on_area_select, LV_EVENT_CLICKED, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        w.area_rows[i] = r;
        w.area_marks[i] = image(r, IMG("197.png"));
        lv_obj_set_size(w.area_marks[i], 272, 60);
        lv_obj_add_flag(w.area_marks[i], LV_OBJ_FLAG_HIDDEN);
        // Created after the mark, which fills the whole row, so that the name is drawn on top of
        // it.
        area_labels[i] = label(r, ui_text(TEXT_GLOBAL + i));
        lv_obj_center(area_labels[i]);
    }
}

} // namespace

// The order matters: the pages come first because the language listener writes to their labels,
// and the queue is created before the observer is registered because events may arrive from then
// on.
lv_obj_t* ui_network_create()
{
    w = UiNetworkWidgets{};
    create_network_page();
    create_info_page();
    create_area_page();
    cloud_events.reset();
    cloud_events.create(sizeof(int), 32);
    cloud_events.obj = w.root;
    ui_language_listen(on_language);
    observe_cloud();
    return w.root;
}

// Touches no widget, because LVGL is not thread-safe and this runs outside the UI thread. A status
// change is just logged, and a null event or another id is dropped.
void ui_network_on_cloud_event(void* event, void* /*user*/)
{
    const bx_app_event_t* e = static_cast<const bx_app_event_t*>(event);
    if (e == nullptr)
        return;
    if (e->id == BX_APP_EVENT_STATUS_CHANGED)
        LOG_INFO("ui_cloud", "BX_APP_EVENT_STATUS_CHANGED\n");
    else if (e->id == BX_APP_EVENT_CONNECTED)
        cloud_events.put(1);
    else if (e->id == BX_APP_EVENT_DISCONNECTED)
        cloud_events.put(0);
}

// Drains the queue even when another page is shown, so events do not pile up. When several are
// waiting, the last one decides what the label says.
void ui_network_update()
{
    observe_cloud();
    int event;
    while (cloud_events.get(&event)) {
        if (event == 0 || event == 1)
            show_state(event == 1);
    }
    if (w.root != nullptr && lv_scr_act() == w.root) {
        char name[64] = {};
        const char* shown = qm_bt_get_adv_name(name) == 0 && name[0] != 0 ? name : BT_PLACEHOLDER;
        // The label is rewritten just when the name differs, which spares a redraw on each pass. A
        // failed read or an empty name falls back to the placeholder.
        if (std::strcmp(lv_label_get_text(w.bt_name), shown) != 0) {
            lv_label_set_text(w.bt_name, shown);
            lv_obj_align(w.bt_name, LV_ALIGN_RIGHT_MID, -6, 0);
        }
    }
}

// Returns the live struct. A rebuild overwrites it, so pointers copied from it earlier refer to
// the former pages.
const UiNetworkWidgets& ui_network_widgets()
{
    return w;
}
