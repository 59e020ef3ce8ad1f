/*
 * Draws the strip with temperatures, Wi-Fi and disk icons, and keeps it current from two
 * directions. Temperatures and the shut-down state are polled on each update pass, while Wi-Fi,
 * network and disk changes arrive through observers that turn them into small event numbers in the
 * bar's queue. The update pass drains that queue, so the observers themselves touch no widget.
 * Platform state is read through a replaceable table of functions, shared by the observers and the
 * drawing code. The bar has to be created before updates have any effect.
 */
#include "screens/ui_status_bar_page.h"

#include "platform/log.h"
#include "platform/qm_disk.h"
#include "platform/qm_net.h"
#include "platform/qm_wlan.h"
#include "screens/ui_printer_halt.h"
#include "screens/ui_printer_slots.h"
#include "screens/ui_reading_text.h"
#include "screens/ui_texts.h"
#include "screens/ui_services.h"
#include "ui/ui_status_bar.h"

#include <cstring>

namespace {

constexpr const char* BED_ICON = "S:/app/resources/images/1.png";
constexpr const char* NOZZLE_ICON = "S:/app/resources/images/2.png";
constexpr const char* DISK_ICON = "S:/app/resources/images/235.png";
constexpr const char* WIFI_STRONG = "S:/app/resources/images/231.png";
constexpr const char* WIFI_MIDDLE = "S:/app/resources/images/232.png";
constexpr const char* WIFI_WEAK = "S:/app/resources/images/233.png";
constexpr const char* WIFI_NO_INTERNET = "S:/app/resources/images/243.png";
constexpr const char* WIFI_NONE = "S:/app/resources/images/234.png";

// All pointers are null until the bar is created; the update pass tests the bar pointer to know
// whether there is anything to draw on.
UiStatusBarWidgets widgets{};
UiStatusBarSources sources = ui_status_bar_platform_sources();
// The values read last, as the labels show them once a change is told.
double bed = 0, bed_target = 0, nozzle = 0, nozzle_target = 0;

qm_wlan_state_t platform_wlan_state()
{
    return qm_wlan_get_state();
}
int platform_wlan_signal()
{
    return qm_wlan_get_signal();
}
// Fills the four values in the order bed, bed target, nozzle, nozzle target, which has to match
// the parameter order of the temperatures source.
void call_table_temperatures(double* bed_now, double* bed_target_now, double* nozzle_now, double* nozzle_target_now)
{
    ui_printer_api.get_bed_temp(bed_now);
    ui_printer_api.get_bed_target(bed_target_now);
    ui_printer_api.get_nozzle_temp(nozzle_now);
    ui_printer_api.get_nozzle_target(nozzle_target_now);
}
bool heater_reading_valid(bool bed_heater, double degrees)
{
    return bed_heater ? ui_api_bed_reading_valid(degrees) : ui_api_nozzle_reading_valid(degrees);
}
int platform_wan_connected()
{
    return qm_net_is_wan_connected();
}

// Icons are 18 pixels square, 2 pixels from the top of the 24-pixel bar. The disk icon at x 230
// ends at 248, exactly where the Wi-Fi icon begins, and that one ends at 266 of 272.
lv_obj_t* icon(lv_obj_t* parent, const char* src, lv_coord_t x)
{
    lv_obj_t* img = lv_img_create(parent);
    lv_img_set_src(img, src);
    lv_obj_set_size(img, 18, 18);
    lv_obj_set_pos(img, x, 2);
    return img;
}

// When no font of that size is available the label keeps the font it inherits, so text still
// appears.
lv_obj_t* label(lv_obj_t* parent, int font_size, uint32_t colour)
{
    lv_obj_t* text = lv_label_create(parent);
    if (const lv_font_t* font = ui_font(font_size))
        lv_obj_set_style_text_font(text, font, 0);
    lv_obj_set_style_text_color(text, lv_color_hex(colour), 0);
    return text;
}

// A temperature pair "current/target" and its unit label after it; a
// reading a faulty sensor gives (outside its heater's range) shows as "--".
void show_pair(lv_obj_t* text, lv_obj_t* unit, double current, double target, bool valid = true)
{
    lv_label_set_text(text, ui_reading_pair_text(current, valid, target).c_str());
    // LVGL works out this position once and does not keep it tied to the text. The unit therefore
    // has to be aligned again after each text change, or going from "9/0" to "210/220" would leave
    // it on top of the digits.
    lv_obj_align_to(unit, text, LV_ALIGN_OUT_RIGHT_MID, 2, 2);
}

// While the printer is shut down the bar says so in place of the
// temperatures (the readings stopped with it), until it is restarted.
const char* const SHUT_DOWN_TEXT[2] = {"打印机已停机，请重启打印机", "Printer shut down: restart it"};

// Runs on every update pass, but rearranges the widgets only when the state changes. The hidden
// flag of the shut-down label serves as the memory of the previous state, so no separate variable
// can drift from what is shown.
void show_shut_down(bool shut_down)
{
    // In the language in force: one chosen while shut down shows at once.
    const char* text = SHUT_DOWN_TEXT[ui_language == UI_LANGUAGE_CHINESE ? 0 : 1];
    const bool was = !lv_obj_has_flag(widgets.shutdown_label, LV_OBJ_FLAG_HIDDEN);
    // Already shown and staying shown: only a language change can make the texts differ, and the
    // comparison avoids setting the same text on every pass.
    if (shut_down && was && std::strcmp(lv_label_get_text(widgets.shutdown_label), text) != 0)
        lv_label_set_text(widgets.shutdown_label, text);
    if (shut_down == was)
        return;
    // Icons, values and units are hidden together, since the shut-down label starts at x 5 and
    // runs over the same space.
    lv_obj_t* temperatures[] = {widgets.bed_icon,    widgets.bed_label,    widgets.bed_unit,
                                widgets.nozzle_icon, widgets.nozzle_label, widgets.nozzle_unit};
    for (lv_obj_t* part : temperatures) {
        if (shut_down)
            lv_obj_add_flag(part, LV_OBJ_FLAG_HIDDEN);
        else
            lv_obj_clear_flag(part, LV_OBJ_FLAG_HIDDEN);
    }
    if (shut_down) {
        lv_label_set_text(widgets.shutdown_label, text);
        lv_obj_clear_flag(widgets.shutdown_label, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(widgets.shutdown_label, LV_OBJ_FLAG_HIDDEN);
    }
}

// The signal picture of a connection with internet: the signal event's
// thresholds (above 66, below 34) and the connection record's (above 66,
// above 33) agree on whole percents.
const char* signal_icon(int percent)
{
    if (percent > 66)
        return WIFI_STRONG;
    if (percent > 33)
        return WIFI_MIDDLE;
    return WIFI_WEAK;
}

void set_wifi_icon(const char* src)
{
    lv_img_set_src(widgets.wifi_icon, src);
}

// Chooses the Wi-Fi picture from the present state rather than from the event that led here: not
// connected first, then connected without internet, then the signal strength.
void connection_changed()
{
    if (sources.wlan_state() != QM_WLAN_STATE_CONNECTED) {
        set_wifi_icon(WIFI_NONE);
        return;
    }
    // Zeroed first, so a source that fills nothing in leaves a signal of 0, which selects the weak
    // picture.
    qm_wlan_ap_t record{};
    sources.wlan_connection(&record);
    set_wifi_icon(sources.wan_connected() ? signal_icon(record.signal) : WIFI_NO_INTERNET);
}

// Does not wait for room: when the queue is full the event is logged and lost, so an observer is
// not held up by a slow interface.
void push(int event)
{
    if (!ui_status_bar.put(event))
        LOG_WARN("ui_status_bar", "event %d dropped: queue full\n", event);
}

} // namespace

UiStatusBarSources ui_status_bar_platform_sources()
{
    // The entries are matched by position, so their order has to follow the members of
    // UiStatusBarSources.
    return UiStatusBarSources{call_table_temperatures, platform_wlan_state,    platform_wlan_signal,
                              qm_wlan_get_connection,  platform_wan_connected, qm_disk_is_current_mounted,
                              heater_reading_valid};
}

// Replaces the whole table, so every member except reading_valid needs a function. Creation
// already asks disk_mounted, so a replacement meant to decide the first disk icon has to be set
// before the bar is built.
void ui_status_bar_set_sources(const UiStatusBarSources& given)
{
    sources = given;
}

UiStatusBarWidgets ui_status_bar_widgets()
{
    return widgets;
}

void ui_status_bar_set_hidden(bool hidden)
{
    if (ui_status_bar.obj == nullptr)
        return;
    if (hidden)
        lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_clear_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
}

void ui_status_bar_create()
{
    // A second build starts from the same zeros that its new labels show.
    bed = bed_target = nozzle = nozzle_target = 0;
    // The top layer belongs to the display and not to a screen, so the bar stays in place when
    // another screen is loaded.
    lv_obj_t* bar = lv_obj_create(lv_disp_get_layer_top(lv_disp_get_default()));
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_size(bar, 272, 24);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_radius(bar, 0, 0);
    lv_obj_set_style_pad_all(bar, 0, 0);
    lv_obj_set_style_border_width(bar, 0, 0);
    lv_obj_set_style_border_opa(bar, LV_OPA_TRANSP, 0);
    lv_obj_clear_flag(bar, LV_OBJ_FLAG_SCROLLABLE);
    widgets.bar = bar;

    widgets.bed_icon = icon(bar, BED_ICON, 5);
    widgets.bed_label = label(bar, 13, 0xFFFFFFFF);
    lv_obj_set_pos(widgets.bed_label, 23, 2);
    widgets.bed_unit = label(bar, 10, 0xFF999999);
    lv_label_set_text(widgets.bed_unit, "°C");
    // Gives the label its first text and, through it, the unit its first position.
    show_pair(widgets.bed_label, widgets.bed_unit, 0, 0);

    widgets.nozzle_icon = icon(bar, NOZZLE_ICON, 98);
    widgets.nozzle_label = label(bar, 13, 0xFFFFFFFF);
    lv_obj_set_pos(widgets.nozzle_label, 120, 2);
    widgets.nozzle_unit = label(bar, 10, 0xFF999999);
    lv_label_set_text(widgets.nozzle_unit, "°C");
    show_pair(widgets.nozzle_label, widgets.nozzle_unit, 0, 0);

    widgets.shutdown_label = label(bar, 13, 0xFFFF9160);
    lv_obj_set_pos(widgets.shutdown_label, 5, 3);
    lv_obj_add_flag(widgets.shutdown_label, LV_OBJ_FLAG_HIDDEN);

    // Stands until the first queued Wi-Fi or network event replaces it.
    widgets.wifi_icon = icon(bar, WIFI_NO_INTERNET, 248);
    widgets.disk_icon = icon(bar, DISK_ICON, 230);
    // A disk mounted before the observer is registered sends no new event, so its presence is
    // asked for once here; later changes come through the queue.
    if (!sources.disk_mounted(DISK_KIND_USB))
        lv_obj_add_flag(widgets.disk_icon, LV_OBJ_FLAG_HIDDEN);

    ui_status_bar.obj = bar;
    // Room for 32 events of one int each. The queue has to exist before the observers are
    // registered below, since they may push at once.
    ui_status_bar.create(sizeof(int), 32);
    // The observer lists belong to the platform modules, which start before
    // the interface; a second build of the interface (a test's new library)
    // must not register twice. Each observer only pushes into the one queue.
    qm_wlan_unregister_callback(ui_status_bar_on_wlan_event, nullptr);
    qm_net_unregister_callback(ui_status_bar_on_net_event, nullptr);
    qm_disk_unregister_callback(ui_status_bar_on_disk_event, nullptr);
    // Each comparison adds 1 when a registration is refused, so the sum runs from 0 to 3. A
    // refusal is only logged: the bar still works, but that module's changes no longer reach it.
    int refused = (qm_wlan_register_callback(ui_status_bar_on_wlan_event, nullptr) < 0) +
                  (qm_net_register_callback(ui_status_bar_on_net_event, nullptr) < 0) +
                  (qm_disk_register_callback(ui_status_bar_on_disk_event, nullptr) < 0);
    if (refused > 0)
        LOG_INFO("ui_status_bar", "%d of the Wi-Fi, network and disk modules not running\n", refused);
}

// The event only says that something changed; the state itself is read through the sources. States
// other than disabled, disconnected and connected push nothing, so the icon keeps its picture
// during a transition.
void ui_status_bar_on_wlan_event(void* event, void* /*user*/)
{
    if (event == nullptr)
        return;
    switch (static_cast<const qm_wlan_event_t*>(event)->id) {
    case QM_WLAN_EVENT_STATE_CHANGED: {
        qm_wlan_state_t state = sources.wlan_state();
        if (state == QM_WLAN_STATE_DISABLED || state == QM_WLAN_STATE_DISCONNECTED)
            push(UI_STATUS_WIFI_DOWN);
        else if (state == QM_WLAN_STATE_CONNECTED)
            push(UI_STATUS_WIFI_CONNECTED);
        break;
    }
    // Leads to a redraw from the signal strength alone, while the connected state above leads to a
    // full check that includes internet access.
    case QM_WLAN_EVENT_CONNECTED:
        push(UI_STATUS_WIFI_SIGNAL);
        break;
    default:
        break;
    }
}

void ui_status_bar_on_net_event(void* event, void* /*user*/)
{
    if (event == nullptr || static_cast<const qm_net_event_t*>(event)->id != QM_NET_EVENT_WAN_CHANGED)
        return;
    // Both values end in the same full check when the queue is drained, so the icon follows the
    // state at that moment even if it has changed again since this push.
    push(sources.wan_connected() ? UI_STATUS_INTERNET_UP : UI_STATUS_INTERNET_LOST);
}

void ui_status_bar_on_disk_event(void* event, void* /*user*/)
{
    if (event == nullptr)
        return;
    int id = static_cast<const disk_event_t*>(event)->event;
    if (id == DISK_EVENT_MOUNTED)
        push(UI_STATUS_DISK_ADDED);
    else if (id == DISK_EVENT_UNMOUNTED)
        push(UI_STATUS_DISK_REMOVED);
}

void ui_status_bar_update()
{
    if (widgets.bar == nullptr)
        return;
    // The values are kept at file level, so the labels and the listeners work from the same
    // reading.
    sources.temperatures(&bed, &bed_target, &nozzle, &nozzle_target);
    // A negative result means the labels need no redraw, which spares setting texts and aligning
    // units on every pass.
    if (ui_status_temps_update(bed, bed_target, nozzle, nozzle_target) >= 0) {
        // A source table without a validity function accepts every reading. Only the current
        // temperatures are checked; the targets are shown as they are.
        auto valid = [](bool bed_heater, double degrees) {
            return sources.reading_valid == nullptr || sources.reading_valid(bed_heater, degrees);
        };
        show_pair(widgets.bed_label, widgets.bed_unit, bed, bed_target, valid(true, bed));
        show_pair(widgets.nozzle_label, widgets.nozzle_unit, nozzle, nozzle_target, valid(false, nozzle));
    }
    // Stands outside the temperature branch because a shut-down printer may give no changed
    // reading, and the notice still has to appear and go away.
    show_shut_down(ui_printer_shut_down());

    int event;
    // Empties the queue in one pass, in order, so when several events wait the last one decides
    // each icon.
    while (ui_status_bar.get(&event)) {
        switch (event) {
        case UI_STATUS_DISK_ADDED:
            lv_obj_clear_flag(widgets.disk_icon, LV_OBJ_FLAG_HIDDEN);
            break;
        case UI_STATUS_DISK_REMOVED:
            lv_obj_add_flag(widgets.disk_icon, LV_OBJ_FLAG_HIDDEN);
            break;
        case UI_STATUS_WIFI_SIGNAL:
            set_wifi_icon(signal_icon(sources.wlan_signal()));
            break;
        case UI_STATUS_WIFI_DOWN:
        case UI_STATUS_WIFI_CONNECTED:
        case UI_STATUS_INTERNET_LOST:
        case UI_STATUS_INTERNET_UP:
            connection_changed();
            break;
        default:
            break;
        }
    }
}
