/*
 * Runs the Wi-Fi list page and the attribute page of the connected network. Manager events come in
 * on another thread, are reduced to page events and pushed, and are handled on the UI thread by
 * on_event through ui_wifi_update. A tapped row is first tried without a password; if that is
 * refused, the keyboard opens, and the page's next load connects with the typed text. Attempts
 * under way keep a wait overlay up until an event ends it. The selected entry, scan list and
 * connected entry are shared state that these steps read and write in turn.
 */
#include "screens/network/ui_wifi.h"
#include "screens/ui_widget_kit.h"

#include "screens/popups/ui_entry_screen.h"
#include "screens/popups/ui_keyboard.h"
#include "screens/ui_pending_links.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "platform/log.h"
#include "platform/qm_net.h"
#include "platform/qm_wlan.h"
#include "platform/wifi_library.h"
#include "ui/ui_printer_api.h"
#include "ui/ui_wifi_page.h"

#include <cstdio>
#include <cstring>

// Belongs to the network page, which sets it when it is built; it stays null until then, and
// show_ssid_label checks for that.
lv_obj_t* ui_network_ssid_label = nullptr;
// Counted from 1, so array positions are computed from the index minus 1.
int ui_wifi_page_index = 1;
int ui_wifi_list_count = 0;
// A copy and not a pointer into the scan list: a scan that finishes while the password is being
// typed may reorder the list, but not change the network meant.
qm_wlan_ap_t ui_wifi_selected_entry = {};

namespace {

using ui_kit::box;
using ui_kit::label;
using ui_kit::image;
using ui_kit::show;
using ui_kit::clickable;

constexpr int TEXT_AVAILABLE_WLAN = 3;
constexpr int TEXT_WLAN = 120;
constexpr int TEXT_FAILED_SETUP = 123;
constexpr int TEXT_WIFI_CONNECTED = 124;
constexpr int TEXT_CONNECTING = 132;
constexpr int TEXT_CHECK_INPUT = 133;
constexpr int TEXT_UNCONNECTED = 167;
constexpr int TEXT_ATTR_TITLE = 188;  // then 189..192 the captions
constexpr int TEXT_CONNECTED = 193;
constexpr int TEXT_SCANNING = 222;
constexpr int TEXT_SCAN_OK = 223;
constexpr int TEXT_SCAN_FAILED = 224;

#define IMG(name) "S:/app/resources/images/" name

UiWifiWidgets w = {};
lv_obj_t* attr_title = nullptr;
lv_obj_t* attr_captions[4] = {};
// Cleared by ui_wifi_create, so a rebuilt page registers its observer again.
bool observer_registered = false;
// A provisioned connect made while a print runs: its outcome waits for the
// next visit of the page rather than covering the printing page.
std::atomic<bool> background_connect{false};
// Number of the text to show at the next load of the page; -1 means that nothing is waiting. Used
// on the UI thread alone, unlike the flag above, which the observer also reads.
int deferred_notice = -1;

// Invisible but touchable, for laying over an icon that is smaller than a comfortable touch area.
lv_obj_t* clear_button(lv_obj_t* parent, lv_coord_t width, lv_coord_t height)
{
    lv_obj_t* button = lv_btn_create(parent);
    lv_obj_set_size(button, width, height);
    lv_obj_set_style_bg_opa(button, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(button, 0, 0);
    lv_obj_set_style_pad_all(button, 0, 0);
    return button;
}

// Also false before the page is built, so event code may ask at any time.
bool page_active()
{
    return w.root != nullptr && lv_scr_act() == w.root;
}

void send(const char* line)
{
    ui_api_send_gcode(line);
}

void notice(int text)
{
    ui_popup_show_notice("", ui_text(text), nullptr);
}

void overlay_show(int text)
{
    ui_wait_overlay_show(w, ui_text(text));
}

void overlay_hide()
{
    ui_wait_overlay_hide(w);
}

// Scanning and connecting share one overlay, and its text is what tells them apart. A scan that
// finishes during a connect therefore leaves the overlay up.
bool overlay_scanning()
{
    return !lv_obj_has_flag(w.overlay, LV_OBJ_FLAG_HIDDEN) &&
           std::strcmp(lv_label_get_text(w.overlay_label), ui_text(TEXT_SCANNING)) == 0;
}

// The typed text goes as soon as the manager took it: nothing of a password
// stays in the keyboard.
void wipe_keyboard()
{
    if (ui_keyboard_textarea != nullptr)
        lv_textarea_set_text(ui_keyboard_textarea, "");
}

// Connects with the password typed on the keyboard.
void connect_typed()
{
    // Points into the text area's own buffer, so the keyboard may be wiped only after the connect
    // call has used it.
    const char* typed = ui_keyboard_textarea != nullptr ? lv_textarea_get_text(ui_keyboard_textarea) : "";
    int result = qm_wlan_connect(ui_wifi_selected_entry.ssid, typed, ui_wifi_selected_entry.key_mgmt);
    wipe_keyboard();
    // -1 means that the manager refused at once and no outcome event is awaited. Otherwise the
    // overlay stays until on_event sees connected or failed.
    if (result == -1)
        notice(TEXT_CHECK_INPUT);
    else
        overlay_show(TEXT_CONNECTING);
}

// The list has two looks: with no networks the empty picture replaces the rows, otherwise the rows
// of the current page are filled.
void fill_rows()
{
    show(w.page_box, true);
    if (ui_wifi_list_count <= 0) {
        show(w.empty_img, true);
        ui_wlan_rows_hide(w);
        return;
    }
    show(w.empty_img, false);
    ui_wlan_rows_fill(w, ui_wifi_page_index, ui_wifi_list_count);
}

void show_ssid_label()
{
    if (ui_network_ssid_label == nullptr)
        return;
    lv_label_set_text(ui_network_ssid_label,
                      ui_wlan_state_cache.load() == QM_WLAN_STATE_CONNECTED ? ui_wlan_connected_entry.ssid : "");
}

// Fetches the newest scan list and redraws from it. The stored setting decides between list and
// off picture, so callers must update the setting before they call this.
void refresh()
{
    ui_wifi_list_count = qm_wlan_get_scan_list(ui_wlan_scan_list);
    show_ssid_label();
    if (ui_settings.ui_wifi_enabled == 1) {
        fill_rows();
    } else {
        show(w.off_img, true);
        show(w.list_label, false);
        show(w.page_box, false);
    }
}

void show_off()
{
    ui_wlan_rows_hide(w);
    show(w.off_img, true);
    show(w.list_label, false);
}

// Brings the page in line with the state on each visit, then finishes what waited for the visit: a
// password confirmed on the keyboard and a notice held back during a print.
void on_load(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_SCREEN_LOAD_START)
        return;
    if (ui_settings.ui_wifi_enabled == 1) {
        // Setting the state changes the look of the switch but sends no change event, so on_switch
        // does not run and nothing is sent to the printer.
        lv_imgbtn_set_state(w.wifi_switch, LV_IMGBTN_STATE_CHECKED_PRESSED);
        show(w.off_img, false);
        show(w.list_label, true);
        lv_img_set_src(w.scan_img, IMG("208.png"));
        clickable(w.scan_btn, true);
        // Asked before refresh, which copies the name of the connected entry into the network
        // page's label.
        qm_wlan_get_connection(&ui_wlan_connected_entry);
        refresh();
    }
    if (ui_keyboard_confirmed) {
        connect_typed();
        // Cleared after use so that one confirmation makes one attempt, not another on each later
        // visit.
        ui_keyboard_confirmed = 0;
    }
    // Back from the keyboard either way: its text area serves others in clear.
    if (ui_keyboard_textarea != nullptr && lv_textarea_get_password_mode(ui_keyboard_textarea)) {
        wipe_keyboard();
        lv_textarea_set_password_mode(ui_keyboard_textarea, false);
    }
    if (ui_settings.ui_wifi_enabled == 0) {
        lv_imgbtn_set_state(w.wifi_switch, LV_IMGBTN_STATE_RELEASED);
        show_off();
        lv_img_set_src(w.scan_img, IMG("207.png"));
        clickable(w.scan_btn, false);
    }
    if (deferred_notice >= 0) {
        notice(deferred_notice);
        deferred_notice = -1;
    }
}

void on_back(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    if (lv_obj_t* network = ui_screen_named("network"))
        lv_disp_load_scr(network);
}

// LVGL has already toggled the checked state when this event arrives, so the state read here is
// the one the user wants.
void on_switch(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_VALUE_CHANGED)
        return;
    if (lv_obj_has_state(w.wifi_switch, LV_STATE_CHECKED)) {
        if (qm_wlan_enable(1) != -1) {
            // Has to be set before refresh, which would otherwise still show the off picture.
            ui_settings.ui_wifi_enabled = 1;
            show(w.off_img, false);
            show(w.list_label, true);
            lv_img_set_src(w.scan_img, IMG("208.png"));
            clickable(w.scan_btn, true);
            refresh();
        }
    } else if (qm_wlan_enable(0) != -1) {
        show_off();
        ui_settings.ui_wifi_enabled = 0;
        lv_img_set_src(w.scan_img, IMG("207.png"));
        clickable(w.scan_btn, false);
        clickable(w.prev, false);
        clickable(w.next, false);
        lv_img_set_src(w.prev, IMG("44.png"));
        lv_img_set_src(w.next, IMG("45.png"));
        show(w.page_box, false);
    }
    char line[32];
    // Reports the stored setting, not the position of the switch. If enabling fails while the
    // setting is 0, the line is "M8809 S0".
    std::snprintf(line, sizeof line, "M8809 S%d", ui_settings.ui_wifi_enabled);
    send(line);
    send("M8800");
}

// Registered for two events: the press starts the scan and shows the pressed picture, and the
// release restores the normal one.
void on_scan(lv_event_t* event)
{
    lv_event_code_t code = lv_event_get_code(event);
    if (code == LV_EVENT_RELEASED) {
        lv_img_set_src(w.scan_img, IMG("208.png"));
        return;
    }
    if (code != LV_EVENT_PRESSED)
        return;
    ui_key_beep(event);
    // A refused scan returns here, before the overlay is shown, since no scan event would come to
    // take it down again.
    if (qm_wlan_scan() == -1) {
        notice(TEXT_SCAN_FAILED);
        return;
    }
    overlay_show(TEXT_SCANNING);
    lv_img_set_src(w.scan_img, IMG("209.png"));
}

// A tap has three outcomes: the connected network opens its attributes, a network the manager
// accepts without a password starts connecting, and any other leads to the keyboard.
void on_row(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    int row = static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(event)));
    // The row number counts within the visible page. Row 0 of page 2 gives (2 - 1) * UI_WIFI_ROWS
    // + 0, the first entry after a full page. The check below keeps the index inside the scan
    // array.
    int index = (ui_wifi_page_index - 1) * UI_WIFI_ROWS + row;
    if (index < 0 || index >= WLAN_SCAN_MAX)
        return;
    ui_wifi_selected_entry = ui_wlan_scan_list[index];
    if (qm_wlan_get_state() == QM_WLAN_STATE_CONNECTED &&
        std::strcmp(ui_wifi_selected_entry.ssid, ui_wlan_connected_entry.ssid) == 0) {
        lv_disp_load_scr(w.attr_root);
        return;
    }
    if (qm_wlan_connect(ui_wifi_selected_entry.ssid, "", ui_wifi_selected_entry.key_mgmt) == -1) {
        // Tells the keyboard where to return. Loading this page again triggers on_load, which then
        // connects with the typed password.
        ui_entry_return_screen = w.root;
        // Emptied before the keyboard opens, so text left from an earlier use is not taken as part
        // of this password.
        wipe_keyboard();
        lv_textarea_set_password_mode(ui_keyboard_textarea, true);
        lv_disp_load_scr(ui_keyboard_screen);
    } else {
        overlay_show(TEXT_CONNECTING);
    }
}

// Shared by both arrows, with step +1 or -1. On page 1 a step back gives 0 and is ignored, as is a
// step past the last page, so the index never leaves the valid range here.
void page_step(lv_event_t* event, int step)
{
    if (!ui_wlan_page_button_clicked(w, event, step))
        return;
    int page = ui_wifi_page_index + step;
    if (page < 1 || page > ui_wifi_page_count(ui_wifi_list_count))
        return;
    ui_wifi_page_index = page;
    show_ssid_label();
    fill_rows();
}

void on_next(lv_event_t* event)
{
    page_step(event, 1);
}

void on_prev(lv_event_t* event)
{
    page_step(event, -1);
}

// Reads the values anew on each load. They are not updated while the page stays open.
void on_attr_load(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_SCREEN_LOAD_START)
        return;
    char gateway[32] = "";
    if (qm_net_get_gateway(0, gateway, sizeof gateway) != 0)
        gateway[0] = 0;
    if (qm_wlan_get_state() == QM_WLAN_STATE_CONNECTED) {
        unsigned char record[WIFI_CONNECTION_INFO_SIZE] = {};
        qm_wlan_get_connection_info(record);
        // The address field runs up to the signal strength field. The extra byte stays zero, so
        // the text is terminated even when the address fills its field completely.
        char address[WIFI_CONNECTION_INFO_RSSI - WIFI_CONNECTION_INFO_ADDRESS + 1] = {};
        std::memcpy(address, record + WIFI_CONNECTION_INFO_ADDRESS, sizeof address - 1);
        int32_t rssi = 0;
        // Copied bytewise because the record is a plain byte array, where the value may not be
        // aligned for an int32_t. A value of -52 is shown as "-52dBm".
        std::memcpy(&rssi, record + WIFI_CONNECTION_INFO_RSSI, sizeof rssi);
        lv_label_set_text(w.attr_values[0], ui_text(TEXT_CONNECTED));
        lv_label_set_text_fmt(w.attr_values[1], "%s", address);
        lv_label_set_text_fmt(w.attr_values[2], "%s", gateway);
        lv_label_set_text_fmt(w.attr_values[3], "%ddBm", static_cast<int>(rssi));
    } else {
        lv_label_set_text(w.attr_values[0], ui_text(TEXT_UNCONNECTED));
        for (int i = 1; i < 4; ++i)
            lv_label_set_text(w.attr_values[i], "");
    }
}

void on_attr_back(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    lv_disp_load_scr(w.root);
}

void on_language(int /*language*/)
{
    if (w.list_label != nullptr)
        lv_label_set_text(w.list_label, ui_text(TEXT_AVAILABLE_WLAN));
    // The attribute page is built by a separate call, so its labels may not exist yet. The
    // captions are created together with the title, which makes one check enough for all five.
    if (attr_title != nullptr) {
        lv_label_set_text(attr_title, ui_text(TEXT_ATTR_TITLE));
        for (int i = 0; i < 4; ++i)
            lv_label_set_text(attr_captions[i], ui_text(TEXT_ATTR_TITLE + 1 + i));
    }
}

// A provisioned network: the page connects in front of the user, but a print
// keeps its page and its boxes; its outcome waits for the next visit.
void connect_provisioned()
{
    // Decided once at the start, so the whole attempt is treated the same way even if the print
    // state changes meanwhile.
    bool printing = ui_print_started.load() != 0 || ui_busy_page_active();
    if (!printing) {
        if (!page_active())
            lv_disp_load_scr(w.root);
        // Open popups are closed so that they do not cover the overlay or notice of this attempt.
        ui_popup_dismiss_all();
    }
    UiWifiProvision request;
    ui_wifi_take_provision(&request);
    // Must be set before the connect call: the outcome arrives on another thread, possibly before
    // that call returns, and a failure with the page hidden is passed on just when this flag is
    // set.
    if (printing)
        background_connect.store(true);
    int result = qm_wlan_connect(request.ssid, request.psk, request.key_mgmt);
    // The password is erased from the stack copy as soon as the manager has been given it,
    // whatever the result.
    ui_wifi_wipe(request.psk, sizeof request.psk);
    LOG_INFO("ui_wifi", "provisioned connect %s\n", result == -1 ? "refused" : "started");
    if (printing) {
        if (result == -1) {
            // A refused attempt produces no outcome, so the flag is taken back; left set, it would
            // claim the result of some later connection.
            background_connect.store(false);
            deferred_notice = TEXT_CHECK_INPUT;
        }
        return;
    }
    if (result == -1)
        notice(TEXT_CHECK_INPUT);
    else
        overlay_show(TEXT_CONNECTING);
}

void on_event(int event)
{
    switch (event) {
    case UI_WIFI_EVENT_DISCONNECTED:
        refresh();
        break;
    case UI_WIFI_EVENT_CONNECTED:
        // The exchange clears the flag whichever way the test goes, so one outcome uses it up.
        // With the page shown, even a background attempt reports directly. With neither, the
        // connection is accepted without a notice.
        if (background_connect.exchange(false) && !page_active()) {
            deferred_notice = TEXT_WIFI_CONNECTED;
        } else if (page_active()) {
            overlay_hide();
            notice(TEXT_WIFI_CONNECTED);
            ui_wlan_connected_entry = ui_wifi_selected_entry;
        }
        // A connection reported while the switch is off does not bring the list back.
        if (!lv_obj_has_state(w.wifi_switch, LV_STATE_CHECKED))
            show_off();
        qm_wlan_get_connection(&ui_wlan_connected_entry);
        // Covers a password that was confirmed but not yet used by on_load. Whichever of the two
        // comes first clears the flag.
        if (ui_keyboard_confirmed) {
            connect_typed();
            ui_keyboard_confirmed = 0;
        }
        refresh();
        break;
    case UI_WIFI_EVENT_FAILED:
        // During a print the failure is kept for the next visit, and neither overlay nor notice is
        // touched.
        if (background_connect.exchange(false) && !page_active()) {
            deferred_notice = TEXT_FAILED_SETUP;
            break;
        }
        overlay_hide();
        notice(TEXT_FAILED_SETUP);
        break;
    case UI_WIFI_EVENT_SCAN_DONE:
    case UI_WIFI_EVENT_SCAN_EMPTY:
        // The user is told the result just when a scan overlay is up. Scans that finish at other
        // times update the list silently.
        if (overlay_scanning()) {
            overlay_hide();
            notice(event == UI_WIFI_EVENT_SCAN_DONE ? TEXT_SCAN_OK : TEXT_SCAN_FAILED);
        }
        refresh();
        break;
    case UI_WIFI_EVENT_CONNECT:
        connect_provisioned();
        break;
    default:
        break;
    }
}

// Called at creation and then on each update until the manager accepts the observer, so the page
// also works when the manager starts later.
void register_observer()
{
    if (!observer_registered)
        observer_registered = qm_wlan_register_callback(ui_wifi_on_wlan_event, nullptr) == 0;
}

} // namespace

// Runs off the UI thread, so it changes no widget; it translates manager events into page events
// and pushes them for ui_wifi_update to handle.
void ui_wifi_on_wlan_event(void* event, void* /*user*/)
{
    const qm_wlan_event_t* e = static_cast<const qm_wlan_event_t*>(event);
    if (e == nullptr)
        return;
    switch (e->id) {
    case QM_WLAN_EVENT_STATE_CHANGED: {
        qm_wlan_state_t state = qm_wlan_get_state();
        // Connected and disconnected are the two states that reach the page. Others, such as those
        // passed through while connecting, are stored in the cache without an event.
        if (state == QM_WLAN_STATE_CONNECTED)
            ui_wifi_page_push(UI_WIFI_EVENT_CONNECTED);
        else if (state == QM_WLAN_STATE_DISCONNECTED)
            ui_wifi_page_push(UI_WIFI_EVENT_DISCONNECTED);
        ui_wlan_state_cache.store(state);
        break;
    }
    case QM_WLAN_EVENT_SCAN_DONE:
        ui_wifi_page_push(UI_WIFI_EVENT_SCAN_DONE);
        break;
    case QM_WLAN_EVENT_SCAN_EMPTY:
        ui_wifi_page_push(UI_WIFI_EVENT_SCAN_EMPTY);
        break;
    case 7:
    case QM_WLAN_EVENT_CONNECT_FAILED_AUTH:
    case QM_WLAN_EVENT_CONNECT_FAILED_NETWORK:
    case QM_WLAN_EVENT_CONNECT_FAILED_TIMEOUT: {
        // Which screen is shown is read off the UI thread as one word: a
        // stale answer only loses a notice nobody would have seen.
        lv_disp_t* disp = lv_disp_get_default();
        bool shown = disp != nullptr && w.root != nullptr && lv_disp_get_scr_act(disp) == w.root;
        if (shown || background_connect.load())
            ui_wifi_page_push(UI_WIFI_EVENT_FAILED);
        break;
    }
    default:
        break;
    }
}

// Resets the page's state before building, so a rebuild starts like a first start. It clears the
// whole widget struct, attribute page included, so ui_wifi_attr_create has to be called after it.
lv_obj_t* ui_wifi_create()
{
    w = UiWifiWidgets{};
    observer_registered = false;
    background_connect.store(false);
    deferred_notice = -1;
    ui_wifi_page_index = 1;
    ui_wifi_list_count = 0;
    // Nothing was observed before the observer below exists.
    ui_wlan_state_cache.store(QM_WLAN_STATE_NONE);
    ui_wlan_connected_entry = qm_wlan_ap_t{};
    ui_wifi_selected_entry = qm_wlan_ap_t{};

    lv_obj_t* root = ui_screen_root_create(272, 412);
    lv_obj_align(root, LV_ALIGN_CENTER, 0, 0);
    w.root = root;
    lv_obj_add_event_cb(root, on_load, LV_EVENT_SCREEN_LOAD_START, nullptr);

    lv_obj_t* header = box(root, 272, 50, 0xFF000000);
    // A floating object is left out of its parent's scrolling, so the header stays in place if the
    // page content moves.
    lv_obj_add_flag(header, LV_OBJ_FLAG_FLOATING);
    lv_obj_set_pos(header, 0, 34);
    w.back = clear_button(header, 100, 50);
    lv_obj_add_event_cb(w.back, on_back, LV_EVENT_CLICKED, nullptr);
    // The back icon at the header's left end, as on every page with a
    // header: a long title keeps clear of it.
    lv_obj_set_pos(image(w.back, IMG("setting_back_icon.png")), 0, 0);
    lv_obj_center(label(header, ui_text(TEXT_WLAN), 0xFFFFFFFF, 20));
    w.scan_img = image(header, IMG("208.png"));
    lv_obj_set_pos(w.scan_img, 228, 6);
    // Lies over the scan picture at the same position and takes the touches for it.
    w.scan_btn = clear_button(header, 40, 40);
    lv_obj_set_pos(w.scan_btn, 228, 6);
    lv_obj_set_style_opa(w.scan_btn, 127, 0);
    lv_obj_add_event_cb(w.scan_btn, on_scan, LV_EVENT_PRESSED, nullptr);
    lv_obj_add_event_cb(w.scan_btn, on_scan, LV_EVENT_RELEASED, nullptr);

    lv_obj_set_pos(label(root, ui_text(TEXT_WLAN)), 20, 95);
    w.wifi_switch = lv_imgbtn_create(root);
    // Both unchecked states share the off picture and both checked states the on picture, so the
    // look follows the setting and not the finger.
    lv_imgbtn_set_src(w.wifi_switch, LV_IMGBTN_STATE_RELEASED, nullptr, IMG("common_switch_off.png"), nullptr);
    lv_imgbtn_set_src(w.wifi_switch, LV_IMGBTN_STATE_CHECKED_PRESSED, nullptr, IMG("common_switch_on.png"), nullptr);
    lv_imgbtn_set_src(w.wifi_switch, LV_IMGBTN_STATE_CHECKED_RELEASED, nullptr, IMG("common_switch_on.png"), nullptr);
    lv_imgbtn_set_src(w.wifi_switch, LV_IMGBTN_STATE_PRESSED, nullptr, IMG("common_switch_off.png"), nullptr);
    // Makes LVGL toggle the checked state on a click and send the change event that on_switch
    // waits for.
    lv_obj_add_flag(w.wifi_switch, LV_OBJ_FLAG_CHECKABLE);
    // At its pictures' own size: a larger button repeats the picture.
    lv_obj_set_pos(w.wifi_switch, 208, 94);
    // Adds 30 pixels on each side, so touches count from y 94 - 30 = 64, while the scan button
    // spans y 40 to 80. The 16 shared pixels are why the header is raised below.
    lv_obj_set_ext_click_area(w.wifi_switch, 30);
    lv_obj_add_event_cb(w.wifi_switch, on_switch, LV_EVENT_VALUE_CHANGED, nullptr);
    // The switch's wide touch margin reaches up into the scan button: the
    // header lies above the switch, so a finger on the scan button scans
    // and never turns Wi-Fi off.
    lv_obj_move_foreground(header);

    w.list_label = label(root, ui_text(TEXT_AVAILABLE_WLAN), 0xFFCCCCCC);
    lv_obj_set_pos(w.list_label, 19, 141);

    ui_wlan_rows_build(w, root, 168, on_row);

    w.page_box = box(root, 72, 144, 0xFF000000);
    lv_obj_set_style_bg_opa(w.page_box, LV_OPA_TRANSP, 0);
    lv_obj_set_pos(w.page_box, 200, 250);
    w.prev = image(w.page_box, IMG("44.png"));
    // The two arrows are stacked in the 144 high box, each 72 by 72. They receive all events, and
    // page_step picks out the clicks.
    lv_obj_set_size(w.prev, 72, 72);
    lv_obj_set_pos(w.prev, 0, 0);
    lv_obj_add_event_cb(w.prev, on_prev, LV_EVENT_ALL, nullptr);
    w.next = image(w.page_box, IMG("45.png"));
    lv_obj_set_size(w.next, 72, 72);
    lv_obj_set_pos(w.next, 0, 72);
    lv_obj_add_event_cb(w.next, on_next, LV_EVENT_ALL, nullptr);

    w.off_img = image(root, IMG("206.png"));
    lv_obj_align(w.off_img, LV_ALIGN_TOP_MID, 0, 231);
    show(w.off_img, false);
    w.empty_img = image(root, IMG("198.png"));
    lv_obj_align(w.empty_img, LV_ALIGN_TOP_MID, 0, 245);
    show(w.empty_img, false);

    // Placed on LVGL's system layer, above every screen, so it blocks the view until it is hidden;
    // changing the screen does not remove it.
    ui_wait_overlay_build(w, lv_layer_sys(), ui_text(TEXT_CONNECTING));

    // Set before the observer is registered, so the first event already finds its handler.
    ui_wifi_set_page_handler(on_event);
    register_observer();
    ui_language_listen(on_language);
    return root;
}

lv_obj_t* ui_wifi_attr_create()
{
    lv_obj_t* root = ui_screen_root_create(272, 480);
    w.attr_root = root;
    lv_obj_add_event_cb(root, on_attr_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    lv_obj_t* header = box(root, 272, 50, 0xFF000000);
    lv_obj_set_pos(header, 0, 34);
    w.attr_back = clear_button(header, 100, 50);
    lv_obj_add_event_cb(w.attr_back, on_attr_back, LV_EVENT_CLICKED, nullptr);
    lv_obj_set_pos(image(w.attr_back, IMG("setting_back_icon.png")), 0, 0);
    attr_title = label(header, ui_text(TEXT_ATTR_TITLE), 0xFFFFFFFF, 20);
    lv_obj_center(attr_title);
    for (int i = 0; i < 4; ++i) {
        lv_obj_t* row = box(root, 252, 44, 0xFF1F1F1F);
        // Rows of 44 at a pitch of 56 lie at y 94, 150, 206 and 262, with gaps of 12.
        lv_obj_set_pos(row, 10, static_cast<lv_coord_t>(94 + 56 * i));
        attr_captions[i] = label(row, ui_text(TEXT_ATTR_TITLE + 1 + i));
        lv_obj_set_pos(attr_captions[i], 6, 11);
        w.attr_values[i] = label(row, "", 0xFFB3B3B3);
        lv_obj_align(w.attr_values[i], LV_ALIGN_RIGHT_MID, -6, 0);
    }
    return root;
}

void ui_wifi_update()
{
    register_observer();
    ui_wifi_page_update();
}

// Switches Wi-Fi from code as if the user had done it. Setting the state sends no event, so the
// change event is sent by hand; on_switch runs inside that call and has finished when this
// returns. The page must have been built.
void ui_wifi_set_switch(int on)
{
    lv_imgbtn_set_state(w.wifi_switch, on ? LV_IMGBTN_STATE_CHECKED_PRESSED : LV_IMGBTN_STATE_RELEASED);
    lv_event_send(w.wifi_switch, LV_EVENT_VALUE_CHANGED, nullptr);
}

const UiWifiWidgets& ui_wifi_widgets()
{
    return w;
}
