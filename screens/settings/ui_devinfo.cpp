/*
 * Builds the support page and the device information page, and gives the firmware update flows
 * their view. The flows call the hooks passed to ui_fwupdate_set_view(), which drive an overlay
 * with status text, spinner and bar, or open popups. A change of address travels from
 * on_wlan_event() through ui_devinfo_note_ip() into ip_text and devinfo_queue, and
 * ui_devinfo_update() moves it to the label. ui_support_create() makes both the queue and the
 * overlay, so it has to run before an address or an update can be shown.
 */
#include "screens/settings/ui_devinfo.h"

#include "net/bx_app.h"
#include "platform/device_path.h"
#include "platform/qm_time.h"
#include "platform/qm_utils.h"
#include "platform/qm_wlan.h"
#include "platform/wifi_library.h"
#include "screens/settings/ui_fwupdate.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "screens/ui_widget_kit.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

constexpr const char* IMAGES = "S:/app/resources/images/";
// 32 characters and the terminator.
constexpr size_t IP_TEXT = 33;
// Where the address text starts in the connection record; the copy takes bytes 64 to 95.
constexpr int IP_OFFSET = 64;
// The update buttons are checked again once more than this many milliseconds have passed.
constexpr uint64_t TICK_MS = 50;

enum {
    TEXT_SUPPORT = 53,
    TEXT_ABOUT = 61,
    TEXT_AFTER_SALE = 82,
    TEXT_FACEBOOK = 83,
    TEXT_YOUTUBE = 84,
    TEXT_MODEL = 86,
    TEXT_VERSION = 87,
    TEXT_SIZE = 88,
    TEXT_UDISK_CONFIRM = 94,
    TEXT_NEW_FIRMWARE = 194,
    TEXT_DOWNLOADING = 216,
};

// Guards ip_text, written by ui_devinfo_note_ip() and read by ui_devinfo_update().
std::mutex ip_mutex;
char ip_text[IP_TEXT] = {};

// Carries just the number 0, meaning that the address changed; the text itself waits in ip_text.
ScreenQueue devinfo_queue;

// Widgets of both pages and of the overlay. A null pointer means that part has not been built yet,
// which the hooks and the update test before using it.
struct Widgets {
    lv_obj_t* support = nullptr;
    lv_obj_t* support_title = nullptr;
    lv_obj_t* support_labels[3] = {};
    lv_obj_t* devinfo = nullptr;
    lv_obj_t* title = nullptr;
    lv_obj_t* captions[3] = {};
    lv_obj_t* ip = nullptr;
    lv_obj_t* model = nullptr;
    lv_obj_t* size = nullptr;
    lv_obj_t* udisk_button = nullptr;
    lv_obj_t* cloud_button = nullptr;
    lv_obj_t* overlay = nullptr;
    lv_obj_t* status = nullptr;
    lv_obj_t* spinner = nullptr;
    lv_obj_t* bar = nullptr;
};
Widgets widgets;
uint64_t last_tick = 0;

std::string image(const char* name)
{
    return std::string(IMAGES) + name;
}

// When ui_font() has nothing for the size, the label keeps the font it inherits.
lv_obj_t* label(lv_obj_t* parent, const char* text, uint32_t colour, int size)
{
    lv_obj_t* made = lv_label_create(parent);
    lv_label_set_text(made, text);
    lv_obj_set_style_text_color(made, lv_color_hex(colour), 0);
    if (ui_font(size) != nullptr)
        lv_obj_set_style_text_font(made, ui_font(size), 0);
    return made;
}

lv_obj_t* picture(lv_obj_t* parent, const char* name, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t* made = lv_img_create(parent);
    lv_img_set_src(made, image(name).c_str());
    lv_obj_set_pos(made, x, y);
    return made;
}

void back_to_main(lv_event_t* event)
{
    ui_key_beep(event);
    lv_disp_load_scr(ui_main_screen_obj());
}

// The button is a transparent 100 by 50 area and the icon a separate picture laid over it at the
// same spot. LVGL images are not clickable by default, so a press on the icon reaches the button
// beneath.
void back_button(lv_obj_t* page)
{
    lv_obj_t* button = lv_btn_create(page);
    lv_obj_set_size(button, 100, 50);
    lv_obj_set_pos(button, 0, 34);
    lv_obj_set_style_bg_opa(button, LV_OPA_TRANSP, 0);
    lv_obj_set_style_shadow_width(button, 0, 0);
    lv_obj_add_event_cb(button, back_to_main, LV_EVENT_CLICKED, nullptr);
    picture(page, "setting_back_icon.png", 0, 34);
}

void load_devinfo()
{
    if (widgets.devinfo != nullptr)
        lv_disp_load_scr(widgets.devinfo);
}

// The offer is read again at the moment of consent, so the flow gets the current one and not the
// one that made the button appear. Choice 0 goes back to the page; other values do nothing beyond
// the beep.
void upgrade_result(PopupRequest*, int choice)
{
    ui_key_beep(nullptr);
    if (choice == 1) {
        bx_ota_info_t offer{};
        bx_app_get_ota_info(&offer);
        ui_fwupdate_set_offer(UiFwupdateOffer{offer.url, offer.md5, offer.size});
        ui_fwupdate_request_ota();
    } else if (choice == 0) {
        load_devinfo();
    }
}

void udisk_upgrade_result(PopupRequest*, int choice)
{
    ui_key_beep(nullptr);
    if (choice == 0)
        load_devinfo();
    else if (choice == 1)
        ui_fwupdate_udisk_start();
}

// Starts nothing by itself: the popup reports the answer to upgrade_result().
void upgrade_clicked(lv_event_t* event)
{
    ui_key_beep(event);
    ui_popup_show_confirm("固件升级", ui_text(TEXT_NEW_FIRMWARE), upgrade_result, "", "");
}

void udisk_upgrade_clicked(lv_event_t* event)
{
    ui_key_beep(event);
    ui_popup_show_confirm(ui_text(TEXT_NEW_FIRMWARE), ui_text(TEXT_UDISK_CONFIRM), udisk_upgrade_result, "", "");
}

lv_obj_t* upgrade_button(lv_obj_t* page, lv_coord_t x, lv_coord_t y, lv_event_cb_t handler)
{
    lv_obj_t* button = lv_imgbtn_create(page);
    std::string icon = image("device_info_upgrade_icon.png");
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_RELEASED, nullptr, icon.c_str(), nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_PRESSED, nullptr, icon.c_str(), nullptr);
    lv_obj_set_size(button, 40, 40);
    lv_obj_set_pos(button, x, y);
    lv_obj_add_event_cb(button, handler, LV_EVENT_CLICKED, nullptr);
    return button;
}

void dashed_line(lv_obj_t* page, lv_coord_t y)
{
    // lv_line keeps the pointer and does not copy the points, so the array must be static. All the
    // lines share it and differ in their y position.
    static const lv_point_t points[] = {{17, 0}, {255, 0}};
    lv_obj_t* line = lv_line_create(page);
    lv_line_set_points(line, points, 2);
    lv_obj_set_pos(line, 0, y);
    lv_obj_set_style_line_color(line, lv_color_hex(0x999999), 0);
    lv_obj_set_style_line_width(line, 1, 0);
    lv_obj_set_style_line_dash_width(line, 2, 0);
    lv_obj_set_style_line_dash_gap(line, 4, 0);
    lv_obj_set_style_line_rounded(line, false, 0);
}

// Accepts null, so callers need not know whether the widget has been built.
void set_visible(lv_obj_t* obj, bool visible)
{
    if (obj == nullptr)
        return;
    if (visible)
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

// The update flows' view: the overlay, its bar and the popups.
void overlay_hook(bool shown, int text)
{
    if (widgets.overlay == nullptr)
        return;
    if (shown) {
        // With text 0 the overlay comes up with the status text it had before, and the spinner is
        // not started again.
        if (text != 0) {
            lv_label_set_text(widgets.status, ui_text(text));
            ui_wait_spinner_start(widgets.spinner);
        }
        set_visible(widgets.overlay, true);
    } else {
        set_visible(widgets.overlay, false);
    }
}

// A started cloud update shows itself on the device information page.
void show_devinfo()
{
    // A page that is already on the screen is left alone instead of being loaded a second time.
    if (widgets.devinfo != nullptr && lv_scr_act() != widgets.devinfo)
        lv_disp_load_scr(widgets.devinfo);
}

// LVGL clamps the value to the bar's range, 0 to 100.
void bar_hook(unsigned percent)
{
    if (widgets.bar != nullptr)
        lv_bar_set_value(widgets.bar, static_cast<int32_t>(percent), LV_ANIM_ON);
}

void notice_hook(int text)
{
    ui_popup_show_notice(nullptr, ui_text(text), nullptr);
}

// One hook for both directions: a text number opens the waiting popup, 0 closes it.
void wait_hook(int text)
{
    if (text != 0)
        ui_popup_show_wait(nullptr, ui_text(text), nullptr, &ui_popup_close_slot);
    else
        ui_popup_close_waiting();
}

// The two pages are tested separately because different calls build them. The order of each text
// array must match the order in which the labels were created. The Wi-Fi row has a fixed caption
// and is not part of captions.
void on_language(int)
{
    if (widgets.support_title != nullptr) {
        lv_label_set_text(widgets.support_title, ui_text(TEXT_SUPPORT));
        const int texts[] = {TEXT_AFTER_SALE, TEXT_FACEBOOK, TEXT_YOUTUBE};
        for (int i = 0; i < 3; ++i)
            lv_label_set_text(widgets.support_labels[i], ui_text(texts[i]));
    }
    if (widgets.title != nullptr) {
        lv_label_set_text(widgets.title, ui_text(TEXT_ABOUT));
        const int texts[] = {TEXT_MODEL, TEXT_VERSION, TEXT_SIZE};
        for (int i = 0; i < 3; ++i)
            lv_label_set_text(widgets.captions[i], ui_text(texts[i]));
    }
}

// A state other than connected, or a connection record that cannot be read, passes null on, which
// empties the address. No widget is touched here; that is left to ui_devinfo_update().
void on_wlan_event(void* event, void*)
{
    if (event == nullptr || static_cast<const qm_wlan_event_t*>(event)->id != QM_WLAN_EVENT_STATE_CHANGED)
        return;
    unsigned char record[WIFI_CONNECTION_INFO_SIZE] = {};
    if (qm_wlan_get_state() == QM_WLAN_STATE_CONNECTED && qm_wlan_get_connection_info(record) == 0) {
        char address[IP_TEXT] = {};
        // One byte less than the buffer, so the last zero still ends the string when the field is
        // completely filled.
        std::memcpy(address, record + IP_OFFSET, IP_TEXT - 1);
        ui_devinfo_note_ip(address);
    } else {
        ui_devinfo_note_ip(nullptr);
    }
}

// An empty result from device_path() counts as not readable, so access() is never asked about an
// empty path.
bool readable(const char* path)
{
    std::string host = device_path(path);
    return !host.empty() && ::access(host.c_str(), R_OK) == 0;
}

} // namespace

void ui_devinfo_note_ip(const char* address)
{
    {
        std::lock_guard<std::mutex> lock(ip_mutex);
        std::memset(ip_text, 0, sizeof ip_text);
        if (address != nullptr)
            std::snprintf(ip_text, sizeof ip_text, "%s", address);
    }
    // Sent after the text is stored and the lock released, so whoever takes the event finds the
    // new text. Several waiting events do no harm, as they all lead to the latest address.
    devinfo_queue.put(0);
}

lv_obj_t* ui_support_create()
{
    lv_obj_t* page = ui_screen_root_create();
    widgets.support = page;
    back_button(page);
    widgets.support_title = label(page, ui_text(TEXT_SUPPORT), 0xFFFFFF, 18);
    lv_obj_align(widgets.support_title, LV_ALIGN_TOP_MID, 0, 47);
    const char* pictures[] = {"support_sale_qr.png", "support_facebook_qr.png", "support_youtube_qr.png"};
    const int texts[] = {TEXT_AFTER_SALE, TEXT_FACEBOOK, TEXT_YOUTUBE};
    // The blocks repeat every 132 pixels: the captions sit at y 90, 222 and 354, each with its
    // picture 26 pixels lower.
    for (int i = 0; i < 3; ++i) {
        widgets.support_labels[i] = label(page, ui_text(texts[i]), 0xFFFFFF, 14);
        lv_obj_align(widgets.support_labels[i], LV_ALIGN_TOP_MID, 0, 90 + 132 * i);
        picture(page, pictures[i], 91, 116 + 132 * i);
    }

    // Placed on LVGL's system layer, which is drawn above the screens, so the overlay stays
    // visible when show_devinfo() changes the page under it.
    widgets.overlay = lv_obj_create(lv_disp_get_layer_sys(nullptr));
    lv_obj_set_size(widgets.overlay, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_color(widgets.overlay, lv_color_hex(0x1A2233), 0);
    // 204 of 255 is 80 percent cover, so the page still shines through.
    lv_obj_set_style_bg_opa(widgets.overlay, 204, 0);
    lv_obj_set_style_border_width(widgets.overlay, 0, 0);
    lv_obj_set_style_radius(widgets.overlay, 0, 0);
    lv_obj_clear_flag(widgets.overlay, LV_OBJ_FLAG_SCROLLABLE);
    // Being clickable makes the overlay take the touches, so the page beneath cannot be operated
    // while it is shown.
    lv_obj_add_flag(widgets.overlay, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(widgets.overlay, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* box = lv_obj_create(widgets.overlay);
    lv_obj_set_size(box, 240, 240);
    lv_obj_center(box);
    lv_obj_set_style_radius(box, 16, 0);
    lv_obj_set_style_bg_color(box, lv_color_hex(0x424242), 0);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    widgets.status = label(box, ui_text(TEXT_DOWNLOADING), 0xFFFFFF, 14);
    lv_obj_center(widgets.status);
    // The bar is a child of this label and is placed below its lower edge; without the flag it
    // would be clipped away.
    lv_obj_add_flag(widgets.status, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    widgets.spinner = lv_img_create(box);
    lv_img_set_src(widgets.spinner, image("wait_img.png").c_str());
    lv_obj_align(widgets.spinner, LV_ALIGN_TOP_MID, 0, 15);
    // As a child of the status label the bar stays centred under the text when the text changes
    // its width.
    widgets.bar = lv_bar_create(widgets.status);
    lv_obj_set_size(widgets.bar, 200, 20);
    lv_bar_set_range(widgets.bar, 0, 100);
    lv_bar_set_value(widgets.bar, 0, LV_ANIM_OFF);
    lv_obj_align(widgets.bar, LV_ALIGN_BOTTOM_MID, 0, 60);
    ui_wait_spinner_start(widgets.spinner);

    devinfo_queue.create(sizeof(int), 32);
    // From here on the update flows can reach the hooks, so the overlay widgets are built before
    // this call.
    ui_fwupdate_set_view(UiFwupdateView{overlay_hook, bar_hook, notice_hook, wait_hook, show_devinfo});
    return page;
}

lv_obj_t* ui_devinfo_create()
{
    lv_obj_t* page = ui_screen_root_create();
    widgets.devinfo = page;
    back_button(page);
    widgets.title = label(page, ui_text(TEXT_ABOUT), 0xFFFFFF, 18);
    lv_obj_align(widgets.title, LV_ALIGN_TOP_MID, 0, 52);
    // Two fields have a special empty value: a null value stands for the firmware version text
    // built in the loop, and caption 0 for the fixed "WIFI IP".
    struct Entry {
        const char* icon;
        lv_coord_t y;
        int caption;
        const char* value;
    } entries[] = {
        {"device_info_model_icon.png", 100, TEXT_MODEL, "Brindlex Tarqo 2 pro"},
        {"device_info_version_icon.png", 173, TEXT_VERSION, nullptr},
        {"device_info_size_icon.png", 246, TEXT_SIZE, "220*220*250mm"},
        {"device_info_wifi_icon.png", 319, 0, ui_kit::NO_VALUE},
    };
    for (int i = 0; i < 4; ++i) {
        const Entry& e = entries[i];
        lv_obj_t* icon = picture(page, e.icon, 14, e.y);
        lv_obj_set_size(icon, 20, 20);
        lv_obj_t* caption = label(page, e.caption != 0 ? ui_text(e.caption) : "WIFI IP", 0x999999, 14);
        lv_obj_set_pos(caption, 14 + 22 + 20, e.y);
        // The fourth caption is left out: it is not translated, and the array has three places.
        if (i < 3)
            widgets.captions[i] = caption;
        char version[64];
        std::snprintf(version, sizeof version, "Brindlex %s", BX_FIRMWARE_VERSION);
        // The label copies its text, so the version buffer can be reused on the next turn.
        lv_obj_t* value = label(page, e.value != nullptr ? e.value : version, 0xFFFFFF, 16);
        lv_obj_set_pos(value, 17, e.y + 20);
        if (e.value == nullptr) {
            lv_label_set_long_mode(value, LV_LABEL_LONG_SCROLL);
            // Starting at x 17 the text ends at 207, clear of the update button at x 221; a longer
            // version scrolls inside that width.
            lv_obj_set_width(value, 190);
        }
        if (i == 0)
            widgets.model = value;
        else if (i == 2)
            widgets.size = value;
        else if (i == 3)
            widgets.ip = value;
    }
    // A line lies 50 pixels below the top of its entry: the first entry starts at 100, its line is
    // at 150.
    for (lv_coord_t y : {150, 223, 296, 369})
        dashed_line(page, y);
    // Both update buttons sit 8 pixels below the top of an entry: this one beside the version (173
    // + 8 = 181), the cloud one beside the Wi-Fi address (319 + 8 = 327).
    widgets.udisk_button = upgrade_button(page, 221, 181, udisk_upgrade_clicked);
    widgets.cloud_button = upgrade_button(page, 221, 327, upgrade_clicked);
    // Hidden until ui_devinfo_update() finds an offer that qualifies.
    lv_obj_add_flag(widgets.cloud_button, LV_OBJ_FLAG_HIDDEN);
    ui_language_listen(on_language);
    // Removing the callback first keeps a single registration when the page is built again.
    qm_wlan_unregister_callback(on_wlan_event, nullptr);
    qm_wlan_register_callback(on_wlan_event, nullptr);
    return page;
}

// Replaces the model and size texts set at creation with those from ui_settings. Before the page
// is built the call is ignored; testing the model label is enough, since the same function creates
// the size label.
void ui_devinfo_show_record()
{
    if (widgets.model == nullptr)
        return;
    char text[UI_SETTINGS_TEXT_SIZE + 1];
    std::snprintf(text, sizeof text, "%s", ui_settings.ui_device_model);
    lv_label_set_text(widgets.model, text);
    std::snprintf(text, sizeof text, "%s", ui_settings.ui_print_size);
    lv_label_set_text(widgets.size, text);
}

// Does two jobs at different rates. The update buttons are checked after more than 50 ms, which
// spares faster passes the file lookups, while the address queue is looked at on each call and
// gives up one event at a time.
void ui_devinfo_update()
{
    uint64_t now = qm_time_monotonic_ms();
    if (now - last_tick > TICK_MS && widgets.devinfo != nullptr) {
        last_tick = now;
        bx_ota_info_t offer{};
        bx_app_get_ota_info(&offer);
        // Both conditions must hold: an offer without force keeps the button hidden whatever its
        // version.
        set_visible(widgets.cloud_button,
                    offer.force != 0 && qm_version_compare(offer.version, BX_FIRMWARE_VERSION) == 1);
        // One readable file of the three is enough, and the checks stop at the first one found.
        set_visible(widgets.udisk_button, readable("/mnt/exUDISK/update/update_Pelk.swu") ||
                                              readable("/mnt/exUDISK/update/update.swu") ||
                                              readable("/mnt/exUDISK/update.bin"));
    }
    int event = -1;
    if (devinfo_queue.get(&event) && event == 0 && widgets.ip != nullptr) {
        // Without Wi-Fi there is no address: the page says so as More Info does.
        std::lock_guard<std::mutex> lock(ip_mutex);
        // The label takes a copy, so ip_text may change again as soon as the lock is released.
        lv_label_set_text(widgets.ip, ip_text[0] != '\0' ? ip_text : ui_kit::NO_VALUE);
    }
}

// A snapshot of what the widgets hold. shown() looks at the object's own hidden flag, not at
// whether its page is the active screen; a widget that has not been built counts as not shown, and
// its text as empty.
UiDevinfoView ui_devinfo_view()
{
    auto shown = [](lv_obj_t* obj) { return obj != nullptr && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); };
    return UiDevinfoView{widgets.ip != nullptr ? lv_label_get_text(widgets.ip) : "", shown(widgets.cloud_button),
                         shown(widgets.udisk_button), shown(widgets.overlay),
                         widgets.status != nullptr ? lv_label_get_text(widgets.status) : ""};
}
