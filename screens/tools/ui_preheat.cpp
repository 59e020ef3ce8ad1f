/*
 * Shows and sets the nozzle and bed temperatures, and stops the printer when a heater fault is
 * reported. On the Tools tab the update pass takes typed targets from the keypad, then reads the
 * four values that the fields show and the keypad openers reuse. Faults come in from another
 * thread: the listener sets a flag and queues the code, and the update pass stops the printer and
 * posts the box. That second part runs on any tab, but waits while the self-test wizard is shown.
 * The queue must exist before the listener is registered.
 */
#include "screens/tools/ui_preheat.h"
#include "screens/ui_widget_kit.h"

#include "heaters/listener_table.h"
#include "net/bx_app.h"
#include "platform/log.h"
#include "platform/qm_system.h"
#include "screens/popups/ui_entry_screen.h"
#include "screens/popups/ui_keypad.h"
#include "screens/ui_pending_links.h"
#include "screens/ui_printer_slots.h"
#include "screens/ui_printer_halt.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "screens/tools/ui_tools.h"
#include "ui/ui_printer_api.h"

#include <atomic>

namespace {

using ui_kit::image;

constexpr int TEXT_NOZZLE = 99, TEXT_HOTBED = 100, TEXT_TEMP = 101, TEXT_COOLING = 102;
constexpr int TEXT_HINT = 179;
// Indexed by fault code. The listener lets only 0 to 3 into the queue, so the lookups need no
// check of their own.
constexpr int FAULT_TEXTS[4] = {145, 146, 147, 148};

UiPreheatWidgets widgets{};
lv_obj_t* nozzle_name = nullptr;
lv_obj_t* bed_name = nullptr;
lv_obj_t* temp_names[2] = {};
lv_obj_t* cool_label = nullptr;
// The page's only copy of the four values; the keypad openers take the
// targets from here.
double nozzle = 0, nozzle_target = 0, bed = 0, bed_target = 0;

// A line on the highest-priority queue, noted in the log: after a fault the
// host may be shut down and never log the lines it was handed.
void send_urgent(const char* line)
{
    LOG_INFO("ui_preheat", "urgent line: %s\n", line);
    ui_api_send_gcode_urgent(line);
}

lv_obj_t* text_label(lv_obj_t* parent, int font_size, uint32_t colour, const char* text)
{
    lv_obj_t* label = lv_label_create(parent);
    if (const lv_font_t* font = ui_font(font_size))
        lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(colour), 0);
    lv_label_set_text(label, text);
    return label;
}

lv_obj_t* grey_button(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* button = lv_btn_create(parent);
    lv_obj_set_size(button, w, h);
    lv_obj_set_pos(button, x, y);
    lv_obj_set_style_bg_color(button, lv_color_hex(0xFF4D4D4D), 0);
    lv_obj_set_style_shadow_width(button, 0, 0);
    // The pictures and captions are placed from the button's edges: the
    // library's default padding would move them off their places.
    lv_obj_set_style_pad_all(button, 0, 0);
    lv_obj_clear_flag(button, LV_OBJ_FLAG_SCROLLABLE);
    return button;
}

// A preset button: its picture 20 pixels from the left edge, its name 17
// pixels right of the picture.
lv_obj_t* preset_button(lv_obj_t* parent, lv_coord_t y, const char* picture, const char* name, lv_event_cb_t cb)
{
    lv_obj_t* button = grey_button(parent, 20, y, 120, 48);
    lv_obj_t* img = image(button, picture);
    lv_obj_align(img, LV_ALIGN_LEFT_MID, 20, 0);
    lv_obj_t* label = text_label(button, 18, 0xFFFFFFFF, name);
    lv_obj_align_to(label, img, LV_ALIGN_OUT_RIGHT_MID, 17, 0);
    lv_obj_add_event_cb(button, cb, LV_EVENT_CLICKED, nullptr);
    return button;
}

void open_keypad(int field, double target)
{
    // Targets are handed over as whole degrees with the fraction cut off. The field code tells
    // ui_preheat_update() later which heater the result is for.
    ui_keypad_open(field, static_cast<int>(target), ui_main_screen_obj());
}

void on_nozzle_target(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    open_keypad(UI_KEYPAD_FIELD_NOZZLE_TARGET, nozzle_target);
}

void on_bed_target(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    open_keypad(UI_KEYPAD_FIELD_BED_TARGET, bed_target);
}

void on_pla(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_preheat_pla();
}

void on_abs(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_preheat_abs();
}

void on_cool(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_preheat_cool();
}

void on_language(int /*unused*/)
{
    lv_label_set_text(nozzle_name, ui_text(TEXT_NOZZLE));
    lv_label_set_text(temp_names[0], ui_text(TEXT_TEMP));
    lv_label_set_text(temp_names[1], ui_text(TEXT_TEMP));
    lv_label_set_text(bed_name, ui_text(TEXT_HOTBED));
    lv_label_set_text(cool_label, ui_text(TEXT_COOLING));
}

bool self_test_shown()
{
    lv_obj_t* shown = lv_scr_act();
    // A step that has not been built may have no screen under its name; the null test on the
    // active screen keeps two nulls from counting as a match.
    for (const char* step : {"selftest_step1", "selftest_step2", "selftest_step3"})
        if (shown != nullptr && shown == ui_screen_named(step))
            return true;
    return false;
}

// The faults whose box was posted (bit per code): the heater check may
// report one fault again before the shutdown it causes stops the check,
// and one fault gets one box.
unsigned posted_faults = 0;
// The code of the first fault handled since the page was built, or -1. Later faults leave it
// alone, so ui_preheat_fault_text() keeps naming the first one. After codes 0 and 2 it is 0, while
// posted_faults is 1 | 4 = 5.
int first_posted = -1;

// Runs on the UI pass with a code from 0 to 3. The stopping lines go out before the boxes are
// touched.
void handle_fault(int code)
{
    posted_faults |= 1u << code;
    if (first_posted < 0)
        first_posted = code;
    // With no print started from the interface, the shown screen stays and only the box appears.
    // Clearing the flag keeps a second fault from sending STOP_PRINT again.
    if (ui_print_started != 0) {
        send_urgent("STOP_PRINT");
        ui_print_started = 0;
        lv_disp_load_scr(ui_main_screen_obj());
    }
    // The emergency stop is sent for every fault handled here, printing or not. It follows
    // STOP_PRINT because a host that has shut down may not run another line.
    send_urgent("M112");
    // What a wait box was waiting for may never finish after the emergency stop.
    ui_popup_close_waiting();
    ui_popup_show_heater_fault("", ui_text(FAULT_TEXTS[code]), ui_preheat_reboot_result, ui_text(TEXT_HINT));
    LOG_ERROR("ui_preheat", "heater fault %d: printer stopped\n", code);
}

} // namespace

namespace {
// Set by the listener on the host or the MCU link's thread.
std::atomic<bool> fault_reported{false};
} // namespace

// Also used by the filament page, which attaches its own click handler to the button. The slash is
// the one fixed point; the other three labels are placed around it by ui_temp_field_show().
UiTempField ui_temp_field_create(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    UiTempField field{};
    field.button = lv_btn_create(parent);
    lv_obj_set_size(field.button, w, h);
    lv_obj_set_pos(field.button, x, y);
    lv_obj_set_style_bg_color(field.button, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(field.button, 1, 0);
    lv_obj_set_style_border_color(field.button, lv_color_hex(0xFF666666), 0);
    lv_obj_set_style_shadow_width(field.button, 0, 0);
    lv_obj_set_style_pad_all(field.button, 0, 0);
    lv_obj_clear_flag(field.button, LV_OBJ_FLAG_SCROLLABLE);
    field.slash = text_label(field.button, 20, 0xFFFFFFFF, "/");
    lv_obj_align(field.slash, LV_ALIGN_CENTER, -3, 0);
    field.current = text_label(field.button, 20, 0xFFFF9160, "0");
    field.target = text_label(field.button, 20, 0xFFFFFFFF, "0");
    field.unit = text_label(field.button, 12, 0xFF999999, "°C");
    // Gives the labels their places before the first reading arrives. The nozzle stands in for
    // either heater here, and the update pass names the right one.
    ui_temp_field_show(field, UiHeater::nozzle, 0, 0);
    return field;
}

// The texts are set before anything is aligned, because lv_obj_align_to places an object once,
// from its current size. The unit comes last since it hangs on the target: when that grows from 60
// to 210, the unit has to move right with it.
void ui_temp_field_show(const UiTempField& field, UiHeater heater, double current, double target)
{
    lv_label_set_text(field.current, ui_reading_text(heater, current).c_str());
    // The fraction is cut, not rounded: 59.9 shows as 59.
    lv_label_set_text_fmt(field.target, "%d", static_cast<int>(target));
    lv_obj_align_to(field.current, field.slash, LV_ALIGN_OUT_LEFT_MID, -3, 0);
    lv_obj_align_to(field.target, field.slash, LV_ALIGN_OUT_RIGHT_MID, 3, 0);
    lv_obj_align_to(field.unit, field.target, LV_ALIGN_OUT_RIGHT_MID, 3, 3);
}

UiPreheatWidgets ui_preheat_widgets()
{
    return widgets;
}

void ui_preheat_create(lv_obj_t* page)
{
    // Has to stay ahead of the listener's registration at the end, after which another thread may
    // put codes at any moment.
    ui_preheat_queue.create(sizeof(int), 128);
    ui_preheat_queue.reset();
    nozzle = nozzle_target = bed = bed_target = 0;

    lv_obj_t* box = lv_obj_create(page);
    lv_obj_set_size(box, 272, 480);
    lv_obj_center(box);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t* nozzle_img = image(box, "S:/app/resources/images/85.png");
    lv_obj_set_size(nozzle_img, 30, 30);
    lv_obj_set_pos(nozzle_img, 18, 123);
    nozzle_name = text_label(box, 16, 0xFFFFFFFF, ui_text(TEXT_NOZZLE));
    lv_obj_set_pos(nozzle_name, 54, 113);
    temp_names[0] = text_label(box, 16, 0xFFFFFFFF, ui_text(TEXT_TEMP));
    lv_obj_set_pos(temp_names[0], 54, 135);
    widgets.nozzle = ui_temp_field_create(box, 142, 114, 120, 46);
    lv_obj_add_event_cb(widgets.nozzle.button, on_nozzle_target, LV_EVENT_CLICKED, nullptr);

    lv_obj_t* bed_img = image(box, "S:/app/resources/images/86.png");
    lv_obj_set_pos(bed_img, 18, 197);
    bed_name = text_label(box, 16, 0xFFFFFFFF, ui_text(TEXT_HOTBED));
    lv_obj_set_pos(bed_name, 55, 185);
    temp_names[1] = text_label(box, 16, 0xFFFFFFFF, ui_text(TEXT_TEMP));
    lv_obj_set_pos(temp_names[1], 54, 209);
    widgets.bed = ui_temp_field_create(box, 142, 187, 120, 46);
    lv_obj_add_event_cb(widgets.bed.button, on_bed_target, LV_EVENT_CLICKED, nullptr);

    // LVGL keeps the pointer to the points and does not copy them, so the array must outlive this
    // function; a local one would leave the line reading dead stack memory.
    static const lv_point_t separator[2] = {{30, 173}, {242, 173}};
    lv_obj_t* line = lv_line_create(box);
    lv_line_set_points(line, separator, 2);
    lv_obj_set_style_line_color(line, lv_color_hex(0xFF999999), 0);
    lv_obj_set_style_line_width(line, 1, 0);
    lv_obj_set_style_line_rounded(line, false, 0);
    lv_obj_set_style_line_dash_width(line, 3, 0);
    lv_obj_set_style_line_dash_gap(line, 6, 0);

    widgets.abs = preset_button(box, 263, "S:/app/resources/images/87.png", "ABS", on_abs);
    widgets.pla = preset_button(box, 329, "S:/app/resources/images/88.png", "PLA", on_pla);

    // As tall as the two presets together with their gap: both columns run from 263 to 377, as 329
    // + 48 and 263 + 114 show.
    widgets.cool = grey_button(box, 158, 263, 94, 114);
    lv_obj_t* cool_img = image(widgets.cool, "S:/app/resources/images/89.png");
    lv_obj_align(cool_img, LV_ALIGN_TOP_MID, 0, 23);
    cool_label = text_label(widgets.cool, 14, 0xFF67D0FF, ui_text(TEXT_COOLING));
    lv_obj_align(cool_label, LV_ALIGN_BOTTOM_MID, 0, -22);
    lv_obj_add_event_cb(widgets.cool, on_cool, LV_EVENT_CLICKED, nullptr);

    ui_language_listen(on_language);
    // A new build starts with no fault box posted, so a fault that is still reported gets one
    // again. The fault_reported flag is not reset with them.
    posted_faults = 0;
    first_posted = -1;
    // Once for the process: the heaters' listener table outlives a second
    // build of the interface, and the listener only queues.
    static const bool listening = heater_check_register_listener(ui_preheat_on_heater_fault) >= 0;
    if (!listening)
        LOG_ERROR("ui_preheat", "heater-fault listener table full: faults are not shown\n");
}

void ui_preheat_on_heater_fault(int code)
{
    // The code later serves as an array index and as a shift count, so anything outside 0 to 3 is
    // dropped before it can reach either.
    if (code < 0 || code > 3)
        return;
    // Set before the code is queued, so the report is on record even when the queue is full and no
    // box follows.
    fault_reported.store(true);
    if (!ui_preheat_queue.put(code))
        LOG_ERROR("ui_preheat", "heater fault %d dropped: queue full\n", code);
}

// May be asked from any thread. Nothing sets the flag back, so after one valid report it stays
// true for the life of the process.
bool ui_preheat_fault_reported()
{
    return fault_reported.load();
}

// Null until a fault has been handled on the UI pass. While the self-test wizard holds the codes
// back, ui_preheat_fault_reported() can already be true and this still null.
const char* ui_preheat_fault_text()
{
    return first_posted >= 0 ? ui_text(FAULT_TEXTS[first_posted]) : nullptr;
}

void ui_preheat_update()
{
    // Just the temperatures depend on the tab; the fault handling further down runs whichever tab
    // is active.
    if (ui_main_tools_tab_active()) {
        const UiSettings& settings = ui_settings;
        // The result field holds one code at a time, so one branch at most applies. The filament
        // page's code matches neither and is left for its own update.
        if (ui_keypad_result_field == UI_KEYPAD_FIELD_BED_TARGET) {
            // The upper limit comes before the lower one in this call: with a maximum of 100, a
            // typed 120 is set as 100.
            int degrees = ui_clamp_int(ui_keypad_result, settings.ui_bed_target_max, 0);
            ui_printer_api.set_bed_target(&degrees);
            ui_keypad_result_field = 0;
        } else if (ui_keypad_result_field == UI_KEYPAD_FIELD_NOZZLE_TARGET) {
            int degrees = ui_clamp_int(ui_keypad_result, settings.ui_nozzle_target_max, 0);
            ui_printer_api.set_nozzle_target(&degrees);
            ui_keypad_result_field = 0;
        }
        ui_printer_api.get_bed_temp(&bed);
        ui_printer_api.get_bed_target(&bed_target);
        ui_printer_api.get_nozzle_temp(&nozzle);
        ui_printer_api.get_nozzle_target(&nozzle_target);
        // One test covers both fields, because ui_preheat_create() builds them in the same call.
        if (widgets.nozzle.button != nullptr) {
            ui_temp_field_show(widgets.nozzle, UiHeater::nozzle, nozzle, nozzle_target);
            ui_temp_field_show(widgets.bed, UiHeater::bed, bed, bed_target);
        }
    }
    // The self-test wizard reports heater faults itself; they wait here.
    if (self_test_shown())
        return;
    int code;
    unsigned taken = 0;  // the codes taken in this pass
    while (ui_preheat_queue.get(&code)) {
        const unsigned bit = 1u << code;
        // Two codes 2 in one pass: the first sets bit 4 in taken and is handled, the second is
        // skipped. In a later pass code 2 is skipped only if its box was posted and the printer is
        // shut down. If the printer is running again, it counts as a new fault and brings another
        // stop and another box.
        if ((taken & bit) != 0 || ((posted_faults & bit) != 0 && ui_printer_shut_down())) {
            LOG_INFO("ui_preheat", "heater fault %d again: its box is posted already\n", code);
            continue;
        }
        taken |= bit;
        handle_fault(code);
    }
}

void ui_preheat_reboot_result(PopupRequest* /*request*/, int choice)
{
    // Both answers beep, but only choice 0 reboots. A popup result has no LVGL event behind it,
    // hence the null.
    ui_key_beep(nullptr);
    if (choice != 0)
        return;
    // Has to come before the reboot, since nothing after a successful one can be counted on to
    // run.
    bx_app_set_status(1);
    // Through the command runner: on the device it reboots; under a
    // simulated device root it is recorded and not run.
    if (qm_system("reboot") != 0)
        LOG_ERROR("ui_preheat", "reboot failed\n");
}

void ui_preheat_pla()
{
    // M104 and M140 set a target without waiting for it, so nozzle and bed heat at the same time.
    // The fields are not touched here; a later update pass reads the new targets back.
    ui_api_send_gcode("M104 S210");
    ui_api_send_gcode("M140 S60");
}

void ui_preheat_abs()
{
    ui_api_send_gcode("M104 S230");
    ui_api_send_gcode("M140 S90");
}

void ui_preheat_cool()
{
    // A target of 0 switches a heater off. The parts then cool by themselves, and the fields go on
    // showing the falling temperatures.
    ui_api_send_gcode("M104 S0");
    ui_api_send_gcode("M140 S0");
}
