/*
 * Leads the user through setup as a chain of screens, where each button loads the following page
 * by name. One widget struct serves all the pages, and ui_boot_language_create clears it, so that
 * function has to run before the network and cloud builders. Wi-Fi events reach an observer that
 * reduces them to small integers in a queue; ui_boot_update drains it, refills the list and ends
 * the connecting overlay. A network that needs a password takes a detour: a row tap opens the
 * shared keyboard screen, and the network page uses the confirmed text when it is loaded again.
 */
#include "screens/setup/ui_boot.h"
#include "screens/ui_widget_kit.h"

#include "net/bx_app.h"
#include "platform/qm_bt.h"
#include "platform/qm_wlan.h"
#include "screens/popups/ui_entry_screen.h"
#include "screens/popups/ui_keyboard.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"
#include "ui/ui_wifi_page.h"

#include <cstdio>
#include <cstring>

// Counted from 1, so index arithmetic subtracts one first.
int ui_boot_page_index = 1;
int ui_boot_list_count = 0;
// A copy of the tapped network, not an index. A scan that reorders the list while the keyboard is
// open therefore cannot change which network the password is sent to.
qm_wlan_ap_t ui_boot_selected_entry = {};

namespace {

using ui_kit::box;
using ui_kit::label;
using ui_kit::image;
using ui_kit::show;
using ui_kit::clickable;

// Joins adjacent string literals, so the argument must be a literal and not a variable.
#define IMG(name) "S:/app/resources/images/" name

constexpr uint32_t BLUE = 0xFF438DFF;
constexpr uint32_t BLUE_PRESSED = 0xFF185FCE;
constexpr uint32_t GREY = 0xFF808080;
constexpr uint32_t GREY_PRESSED = 0xFF4D4D4D;
constexpr uint32_t RED = 0xFFFF7538;
constexpr uint32_t GREEN = 0xFF1ED690;
// Shown when the Bluetooth name cannot be read or is empty.
constexpr const char* BT_PLACEHOLDER = "Brindlex-office";

UiBootWidgets w = {};
// Carries four codes from the observer to ui_boot_update: 0 disconnected, 1 connected, 2
// connection failed, 3 scan done.
ScreenQueue boot_events;
bool observer_registered = false;

// Labels set again by the language listener, with their text ids.
struct FixedText {
    lv_obj_t* label;
    int text;
};
// The pages built here record 21 labels through text_label, which leaves 11 slots free. A label
// created when the table is full still appears, but keeps its first language.
FixedText fixed[32];
int fixed_count = 0;

// Use this for text that has to follow the language. Text that is not looked up by a fixed id,
// such as a network name, goes through plain label instead.
lv_obj_t* text_label(lv_obj_t* parent, int text, uint32_t colour = 0xFFFFFFFF, int size = 16)
{
    lv_obj_t* obj = label(parent, ui_text(text), colour, size);
    if (fixed_count < static_cast<int>(sizeof fixed / sizeof fixed[0]))
        fixed[fixed_count++] = FixedText{obj, text};
    return obj;
}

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

// An unknown name leaves the current screen in place.
void load(const char* name)
{
    if (lv_obj_t* screen = ui_screen_named(name))
        lv_disp_load_scr(screen);
}

void notice(int text)
{
    ui_popup_show_notice("", ui_text(text), nullptr);
}

// The common header: title centred 3 pixels from the top, the small bar
// under it. A page without a title (the welcome page, whose logo stands
// where the bar would) has no bar either.
void page_header(lv_obj_t* root, int title)
{
    lv_obj_t* bar = box(root, 272, 50, 0xFF000000);
    lv_obj_set_style_bg_opa(bar, LV_OPA_TRANSP, 0);
    lv_obj_set_pos(bar, 0, 6);
    // Only a negative id means no title; 0 is a real text id and is the language page's title.
    if (title < 0)
        return;
    lv_obj_align(text_label(bar, title, 0xFFFFFFFF, 20), LV_ALIGN_TOP_MID, 0, 3);
    lv_obj_t* line = image(bar, IMG("95.png"));
    lv_obj_set_size(line, 20, 3);
    lv_obj_align(line, LV_ALIGN_BOTTOM_MID, 0, -9);
}

// Blue or grey buttons darken while pressed; the cloud page's do not.
void press_colour(lv_event_t* event)
{
    lv_event_code_t code = lv_event_get_code(event);
    lv_obj_t* target = lv_event_get_target(event);
    // The user data is only a flag: main_button passes the button itself for blue and null for
    // grey. The pointer is never used as an object.
    bool blue = lv_event_get_user_data(event) != nullptr;
    if (code == LV_EVENT_PRESSING)
        lv_obj_set_style_bg_color(target, lv_color_hex(blue ? BLUE_PRESSED : GREY_PRESSED), 0);
    else if (code == LV_EVENT_RELEASED)
        lv_obj_set_style_bg_color(target, lv_color_hex(blue ? BLUE : GREY), 0);
}

lv_obj_t* main_button(lv_obj_t* root, lv_coord_t x, lv_coord_t width, bool blue, int text, lv_event_cb_t handler,
                      bool pressing_colours = true)
{
    lv_obj_t* b = button(root, width, 44, blue ? BLUE : GREY, false);
    lv_obj_set_pos(b, x, 420);
    // Registered for every event because press_colour picks out the pressing and released codes
    // itself.
    if (pressing_colours)
        lv_obj_add_event_cb(b, press_colour, LV_EVENT_ALL, blue ? b : nullptr);
    lv_obj_add_event_cb(b, handler, LV_EVENT_CLICKED, nullptr);
    lv_obj_center(text_label(b, text));
    return b;
}

// Filters and beeps in one step, so a handler should call it once per event; a second call would
// beep again.
bool clicked(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return false;
    ui_key_beep(event);
    return true;
}

// The row number travels inside the user data pointer. Row 0 is a null pointer and reads back as
// 0, so null must not be treated as missing here.
int row_of(lv_event_t* event)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(lv_event_get_user_data(event)));
}

// Exactly one mark shows for 0 or 1; any other value hides both.
void mark(lv_obj_t* const marks[2], int chosen)
{
    for (int i = 0; i < 2; ++i)
        show(marks[i], i == chosen);
}

// Two choice rows at y 180 and 240 with a full-row mark.
void choice_rows(lv_obj_t* root, lv_obj_t* rows[2], lv_obj_t* marks[2], const char* const texts[2],
                 const int ids[2], lv_event_cb_t handler)
{
    for (int i = 0; i < 2; ++i) {
        lv_obj_t* r = button(root, 272, 60, 0xFF000000, true);
        lv_obj_set_pos(r, 0, static_cast<lv_coord_t>(180 + 60 * i));
        lv_obj_add_event_cb(r, handler, LV_EVENT_CLICKED, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
        rows[i] = r;
        marks[i] = image(r, IMG("197.png"));
        lv_obj_set_size(marks[i], 272, 60);
        // A row with a negative id takes its literal text, which keeps it the same in both
        // languages. The area page passes the language names too, but its ids 152 and 153 are not
        // negative, so those names are not used there.
        lv_obj_t* text = ids[i] >= 0 ? text_label(r, ids[i]) : label(r, texts[i]);
        lv_obj_center(text);
    }
}

// ---- language, area, welcome

void on_language_select(lv_event_t* event)
{
    if (!clicked(event))
        return;
    // Set before the change is announced, because on_language reads this variable to place the
    // mark and looks up its texts again.
    ui_language = row_of(event);
    mark(w.language_marks, ui_language);
    ui_language_change(0);
}

void on_language_next(lv_event_t* event)
{
    if (!clicked(event))
        return;
    load("boot_area");
    ui_language_change(0);
}

void on_area_select(lv_event_t* event)
{
    if (!clicked(event))
        return;
    int area = row_of(event);
    mark(w.area_marks, area);
    // The choice goes two ways: into the shared settings, which later pages read directly, and out
    // as commands. The second row gives area 1 and sends "M8811 S1", then "M8800".
    ui_settings.ui_cloud_area = static_cast<uint8_t>(area);
    char line[32];
    std::snprintf(line, sizeof line, "M8811 S%d", area);
    ui_api_send_gcode(line);
    ui_api_send_gcode("M8800");
}

void on_area_next(lv_event_t* event)
{
    if (!clicked(event))
        return;
    // Reads the area from the settings, not from a tap, so going on without choosing a row keeps
    // the value already there. The settings are handed over before the connection data is loaded.
    bx_app_set_settings(ui_settings.ui_cloud_area, ui_settings.ui_cloud_env, ui_settings.ui_filament_detect_enabled);
    bx_app_load_connect_info();
    load("boot_network");
}

void on_finish(lv_event_t* event)
{
    if (!clicked(event))
        return;
    ui_api_send_gcode("M8808 S1");
    ui_api_send_gcode("M8800");
    load("guide_start");
}

// Covers only labels recorded by text_label. The cloud state label is not among them, because its
// text depends on the connection; on_cloud_load looks it up again at each load.
void on_language(int /*language*/)
{
    for (int i = 0; i < fixed_count; ++i)
        lv_label_set_text(fixed[i].label, ui_text(fixed[i].text));
    if (w.language_marks[0] != nullptr)
        mark(w.language_marks, ui_language);
}

void on_language_load(lv_event_t* event)
{
    if (lv_event_get_code(event) == LV_EVENT_SCREEN_LOAD_START)
        mark(w.language_marks, ui_language);
}

// The area is a shared setting that can change while this page is hidden, so the mark is taken
// from it again at each load.
void on_area_load(lv_event_t* event)
{
    if (lv_event_get_code(event) == LV_EVENT_SCREEN_LOAD_START)
        mark(w.area_marks, ui_settings.ui_cloud_area);
}

// ---- network

void overlay_show()
{
    ui_wait_overlay_show(w, ui_text(132));
}

void overlay_hide()
{
    ui_wait_overlay_hide(w);
}

// The list with its paging buttons and the empty picture exclude each other: with a count of 0 the
// rows and buttons are hidden and the picture appears.
void fill_rows()
{
    bool any = ui_boot_list_count > 0;
    show(w.page_box, any);
    show(w.prev, any);
    show(w.next, any);
    show(w.empty_img, !any);
    if (any)
        ui_wlan_rows_fill(w, ui_boot_page_index, ui_boot_list_count);
    else
        ui_wlan_rows_hide(w);
}

// Leaves the page index alone, so a finished scan does not send the user back to the first page.
void refill()
{
    ui_boot_list_count = qm_wlan_get_scan_list(ui_wlan_scan_list);
    fill_rows();
}

void refresh()
{
    qm_wlan_get_connection(&ui_wlan_connected_entry);
    refill();
}

// Connects with the typed text and wipes it from the keyboard at once.
void connect_typed()
{
    // This pointer leads into the text area's own storage, so the text may be wiped only after the
    // connect call has used it.
    const char* typed = lv_textarea_get_text(ui_keyboard_textarea);
    int result = qm_wlan_connect(ui_boot_selected_entry.ssid, typed, ui_boot_selected_entry.key_mgmt);
    lv_textarea_set_text(ui_keyboard_textarea, "");
    // Only -1 counts as an immediate refusal. After any other result the overlay stays up until
    // ui_boot_update receives a connected or failed event.
    if (result == -1)
        notice(133);
    else
        overlay_show();
}

void on_network_loaded(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_SCREEN_LOADED)
        return;
    refresh();
    // Set when the user comes back from the keyboard with accepted text. It is cleared after one
    // use, so loading the page again does not connect again.
    if (ui_keyboard_confirmed) {
        // The length is in bytes, and a text of exactly WLAN_PSK_MIN bytes is accepted. A shorter
        // one is wiped and never reaches the Wi-Fi manager.
        if (std::strlen(lv_textarea_get_text(ui_keyboard_textarea)) < WLAN_PSK_MIN) {
            lv_textarea_set_text(ui_keyboard_textarea, "");
            notice(123);
        } else {
            connect_typed();
        }
        ui_keyboard_confirmed = 0;
    }
    // Also catches a return without confirmation, where nothing above has wiped the text. The text
    // is cleared before password mode goes off, so it is not displayed in the clear, and the
    // shared text area goes back to normal input.
    if (lv_textarea_get_password_mode(ui_keyboard_textarea)) {
        lv_textarea_set_text(ui_keyboard_textarea, "");
        lv_textarea_set_password_mode(ui_keyboard_textarea, false);
    }
}

void on_row(lv_event_t* event)
{
    if (!clicked(event))
        return;
    // Turns page and row into a list index: row 1 on page 3 is 2 * UI_WLAN_ROWS + 1. The check
    // below keeps the index inside the scan list.
    int index = (ui_boot_page_index - 1) * UI_WLAN_ROWS + row_of(event);
    if (index < 0 || index >= WLAN_SCAN_MAX)
        return;
    ui_boot_selected_entry = ui_wlan_scan_list[index];
    // First tries with an empty password. The keyboard opens only if that is refused at once with
    // -1.
    if (qm_wlan_connect(ui_boot_selected_entry.ssid, "", ui_boot_selected_entry.key_mgmt) == -1) {
        // The keyboard needs the way back, because on_network_loaded is what sends the typed
        // password after the return.
        ui_entry_return_screen = w.network_root;
        lv_textarea_set_text(ui_keyboard_textarea, "");
        lv_textarea_set_password_mode(ui_keyboard_textarea, true);
        lv_disp_load_scr(ui_keyboard_screen);
    } else {
        overlay_show();
    }
}

void page_step(lv_event_t* event, int step)
{
    // The paging buttons pass on every event, not only clicks; the helper decides which of them
    // counts as a step.
    if (!ui_wlan_page_button_clicked(w, event, step))
        return;
    int page = ui_boot_page_index + step;
    // Steps past either end are ignored, so with one page the next button asks for page 2 and
    // nothing changes.
    if (page < 1 || page > ui_wifi_page_count(ui_boot_list_count))
        return;
    ui_boot_page_index = page;
    fill_rows();
}

void on_next_page(lv_event_t* event)
{
    page_step(event, 1);
}

void on_prev_page(lv_event_t* event)
{
    page_step(event, -1);
}

void on_network_next(lv_event_t* event)
{
    if (clicked(event))
        load("boot_cloud");
}

void on_network_skip(lv_event_t* event)
{
    if (clicked(event))
        load("boot_welcome");
}

// ---- cloud

void on_cloud_load(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_SCREEN_LOAD_START)
        return;
    lv_img_set_src(w.cloud_app_img, ui_settings.ui_cloud_area == 1 ? IMG("227.png") : IMG("230.png"));
    // The stored entry can outlast its connection, so the name is shown only while the cached
    // state says connected.
    lv_label_set_text(w.cloud_ssid,
                      ui_wlan_state_cache.load() == QM_WLAN_STATE_CONNECTED ? ui_wlan_connected_entry.ssid : "");
    char code[128] = {};
    bool connected = false;
    // Without a machine code there is nothing to encode: the QR code is hidden, the cloud state is
    // not asked for, and the label shows the red text 167.
    if (bx_app_get_machine_code(code) != 0) {
        show(w.cloud_qrcode, false);
    } else {
        show(w.cloud_qrcode, true);
        lv_qrcode_update(w.cloud_qrcode, code, static_cast<uint32_t>(std::strlen(code)));
        lv_obj_center(w.cloud_qrcode);
        connected = bx_app_get_connect_state() == BX_APP_STATE_CONNECTED;
    }
    lv_label_set_text(w.cloud_state, ui_text(connected ? 207 : 167));
    lv_obj_set_style_text_color(w.cloud_state, lv_color_hex(connected ? GREEN : RED), 0);
    lv_obj_align(w.cloud_state, LV_ALIGN_RIGHT_MID, -6, 0);
    char name[64] = {};
    // A successful call may still give an empty name, so both the result and the first character
    // are checked.
    lv_label_set_text(w.cloud_bt_name, qm_bt_get_adv_name(name) == 0 && name[0] != 0 ? name : BT_PLACEHOLDER);
    lv_obj_align(w.cloud_bt_name, LV_ALIGN_RIGHT_MID, -6, 0);
}

void on_cloud_done(lv_event_t* event)
{
    if (clicked(event))
        load("boot_welcome");
}

// Does nothing once registration has succeeded. ui_boot_update calls it on every pass, so a failed
// attempt is simply tried again.
void register_observer()
{
    if (!observer_registered)
        observer_registered = qm_wlan_register_callback(ui_boot_on_wlan_event, nullptr) == 0;
}

} // namespace

lv_obj_t* ui_boot_language_create()
{
    w = UiBootWidgets{};
    // Emptied together with the widgets, since the recorded labels belong to the pages being
    // replaced.
    fixed_count = 0;
    static const char* const languages[2] = {"简体中文", "English"};
    static const int no_ids[2] = {-1, -1};
    static const int area_ids[2] = {152, 153};

    w.language_root = ui_screen_root_create();
    lv_obj_add_event_cb(w.language_root, on_language_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    page_header(w.language_root, 0);
    choice_rows(w.language_root, w.language_rows, w.language_marks, languages, no_ids, on_language_select);
    w.language_next = main_button(w.language_root, 21, 230, true, 1, on_language_next);

    w.area_root = ui_screen_root_create();
    lv_obj_add_event_cb(w.area_root, on_area_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    page_header(w.area_root, 151);
    choice_rows(w.area_root, w.area_rows, w.area_marks, languages, area_ids, on_area_select);
    w.area_next = main_button(w.area_root, 21, 230, true, 1, on_area_next);

    w.welcome_root = ui_screen_root_create();
    page_header(w.welcome_root, -1);
    lv_obj_align(image(w.welcome_root, IMG("102.png")), LV_ALIGN_CENTER, 0, 0);
    lv_obj_align(image(w.welcome_root, IMG("103.png")), LV_ALIGN_TOP_MID, 0, 35);
    lv_obj_align(text_label(w.welcome_root, 118), LV_ALIGN_TOP_MID, 0, 76);
    w.finish = main_button(w.welcome_root, 21, 230, true, 119, on_finish);

    mark(w.language_marks, ui_language);
    mark(w.area_marks, ui_settings.ui_cloud_area);
    ui_language_listen(on_language);
    return w.language_root;
}

lv_obj_t* ui_boot_network_create()
{
    observer_registered = false;
    ui_boot_page_index = 1;
    ui_boot_list_count = 0;
    boot_events.reset();
    boot_events.create(sizeof(int), 128);
    boot_events.obj = w.language_root;

    lv_obj_t* root = ui_screen_root_create();
    w.network_root = root;
    lv_obj_add_event_cb(root, on_network_loaded, LV_EVENT_SCREEN_LOADED, nullptr);
    page_header(root, 2);
    lv_obj_align(text_label(root, 3, 0xFFCCCCCC), LV_ALIGN_TOP_LEFT, 19, 80);
    ui_wlan_rows_build(w, root, 102, on_row);
    w.empty_img = image(root, IMG("198.png"));
    lv_obj_set_size(w.empty_img, 110, 69);
    lv_obj_set_pos(w.empty_img, 93, 235);
    show(w.empty_img, false);
    w.page_box = box(root, 72, 144, 0xFF000000);
    lv_obj_set_style_bg_opa(w.page_box, LV_OPA_TRANSP, 0);
    lv_obj_set_pos(w.page_box, 200, 250);
    w.prev = image(w.page_box, IMG("44.png"));
    lv_obj_set_size(w.prev, 72, 72);
    lv_obj_add_event_cb(w.prev, on_prev_page, LV_EVENT_ALL, nullptr);
    w.next = image(w.page_box, IMG("45.png"));
    lv_obj_set_size(w.next, 72, 72);
    lv_obj_set_pos(w.next, 0, 72);
    lv_obj_add_event_cb(w.next, on_next_page, LV_EVENT_ALL, nullptr);
    w.network_skip = main_button(root, 16, 112, false, 4, on_network_skip);
    w.network_next = main_button(root, 144, 112, true, 1, on_network_next);

    // The overlay sits on the top layer, not on the network page, so leaving the page does not
    // hide it; overlay_hide has to do that.
    ui_wait_overlay_build(w, lv_layer_top(), ui_text(132));
    register_observer();
    return root;
}

lv_obj_t* ui_boot_cloud_create()
{
    lv_obj_t* root = ui_screen_root_create();
    w.cloud_root = root;
    lv_obj_add_event_cb(root, on_cloud_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    page_header(root, 165);
    lv_obj_t* wlan = box(root, 252, 44, 0xFF1F1F1F);
    lv_obj_set_pos(wlan, 10, 94);
    lv_obj_set_pos(label(wlan, "WLAN"), 6, 11);
    w.cloud_ssid = label(wlan, "", 0xFFB3B3B3);
    lv_obj_set_size(w.cloud_ssid, 161, 23);
    lv_obj_set_style_text_align(w.cloud_ssid, LV_TEXT_ALIGN_RIGHT, 0);
    lv_obj_set_pos(w.cloud_ssid, 76, 11);
    lv_obj_t* app = box(root, 252, 44, 0xFF1F1F1F);
    lv_obj_set_pos(app, 10, 144);
    lv_obj_set_pos(text_label(app, 166), 6, 11);
    // Made with plain label, because its text and colour are chosen at each load.
    w.cloud_state = label(app, ui_text(167), RED);
    lv_obj_align(w.cloud_state, LV_ALIGN_RIGHT_MID, -6, 0);
    lv_obj_t* bt = box(root, 252, 35, 0xFF000000);
    lv_obj_set_style_bg_opa(bt, LV_OPA_TRANSP, 0);
    lv_obj_set_pos(bt, 10, 194);
    lv_obj_set_pos(text_label(bt, 168), 6, 5);
    w.cloud_bt_name = label(bt, BT_PLACEHOLDER, BLUE);
    lv_obj_align(w.cloud_bt_name, LV_ALIGN_RIGHT_MID, -6, 0);
    w.cloud_app_img = image(root, IMG("230.png"));
    lv_obj_set_size(w.cloud_app_img, 72, 72);
    lv_obj_set_pos(w.cloud_app_img, 10, 240);
    lv_obj_set_pos(text_label(root, 169), 87, 250);
    // The hints wrap beside their pictures, in either language.
    lv_obj_t* install_hint = text_label(root, 170, 0xFFB3B3B3, 12);
    lv_obj_set_pos(install_hint, 87, 276);
    ui_kit::wrap_to_screen(install_hint, 87);
    lv_obj_t* binding = box(root, 72, 72, 0xFF1F1F1F);
    lv_obj_set_style_radius(binding, 10, 0);
    lv_obj_set_pos(binding, 10, 333);
    w.cloud_qrcode = lv_qrcode_create(binding, 72, lv_color_hex(0xFF000000), lv_color_hex(0xFFFFFFFF));
    // Stays hidden until on_cloud_load has a machine code to draw.
    show(w.cloud_qrcode, false);
    lv_obj_set_pos(text_label(root, 171), 87, 349);
    lv_obj_t* bind_hint = text_label(root, 172, 0xFFB3B3B3, 12);
    lv_obj_set_pos(bind_hint, 87, 375);
    ui_kit::wrap_to_screen(bind_hint, 87);
    // Both cloud buttons share one handler and lead to the welcome page; they differ only in look
    // and text.
    w.cloud_skip = main_button(root, 16, 112, false, 4, on_cloud_done, false);
    w.cloud_next = main_button(root, 144, 112, true, 1, on_cloud_done, false);
    return root;
}

void ui_boot_on_wlan_event(void* event, void* /*user*/)
{
    const qm_wlan_event_t* e = static_cast<const qm_wlan_event_t*>(event);
    if (e == nullptr)
        return;
    if (e->id == QM_WLAN_EVENT_STATE_CHANGED) {
        // The event says only that the state changed, so the new state is read here. States other
        // than connected and disconnected are cached but queue nothing.
        qm_wlan_state_t state = qm_wlan_get_state();
        if (state == QM_WLAN_STATE_CONNECTED)
            boot_events.put(1);
        else if (state == QM_WLAN_STATE_DISCONNECTED)
            boot_events.put(0);
        ui_wlan_state_cache.store(state);
    } else if (e->id == QM_WLAN_EVENT_SCAN_DONE) {
        boot_events.put(3);
    } else if (e->id >= 7 && e->id <= QM_WLAN_EVENT_CONNECT_FAILED_TIMEOUT) {
        lv_disp_t* disp = lv_disp_get_default();
        // A failure is reported only while the network page is active, so an attempt made
        // elsewhere brings up no notice here.
        if (disp != nullptr && w.network_root != nullptr && lv_disp_get_scr_act(disp) == w.network_root)
            boot_events.put(2);
    }
}

void ui_boot_update()
{
    register_observer();
    // Read once before the drain, so all events handled in this pass see the same answer.
    bool shown = lv_scr_act() == w.network_root;
    int event;
    while (boot_events.get(&event)) {
        switch (event) {
        // A disconnect and a finished scan need the same work: fetch the list again and redraw the
        // rows.
        case 0:
        case 3:
            refill();
            break;
        case 1:
            // A connection made while another page is shown still updates the stored entry and the
            // list, but without a notice.
            if (shown) {
                overlay_hide();
                notice(124);
                ui_wlan_connected_entry = ui_boot_selected_entry;
            }
            qm_wlan_get_connection(&ui_wlan_connected_entry);
            if (ui_keyboard_confirmed) {
                connect_typed();
                ui_keyboard_confirmed = 0;
            }
            refill();
            break;
        case 2:
            overlay_hide();
            notice(123);
            break;
        default:
            break;
        }
    }
}

// Gives a reference to the live struct, so a holder sees new pointers after a rebuild. Before a
// page is built its pointers are null.
const UiBootWidgets& ui_boot_widgets()
{
    return w;
}
