/*
 * Feeds and withdraws filament by turning button clicks into G-code lines. The update pass copies
 * the nozzle's temperature and target into two values of this file, and the click handlers judge
 * by those copies, not by a fresh reading. A feed or withdrawal passes the print guard, then the
 * cold check, and then sends its lines, with a heating line ahead when the target is too low. A
 * typed target comes back through the keypad's shared result field, which the update pass takes
 * and clears.
 */
#include "screens/tools/ui_filament.h"
#include "screens/ui_widget_kit.h"

#include "screens/popups/ui_entry_screen.h"
#include "screens/popups/ui_keypad.h"
#include "screens/ui_pending_links.h"
#include "screens/tools/ui_preheat.h"
#include "screens/ui_print_guard.h"
#include "screens/ui_printer_slots.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "screens/tools/ui_tools.h"
#include "ui/ui_printer_api.h"

#include <cstdarg>
#include <cstdio>

// Whole millimetres, printed into the E value with %d. Each build sets it back to 25, in step with
// the highlight that starts visible.
int ui_filament_length = 25;

namespace {

using ui_kit::image;

constexpr int TEXT_EXTRUDE = 106, TEXT_RETRACT = 107, TEXT_EXTRUSION_TEMP = 108, TEXT_NOZZLE_LOW = 187;
// The lowest nozzle temperature the page moves filament at, and the
// temperature it heats to.
constexpr double HOT_ENOUGH = 207;
// Its 210 lies above HOT_ENOUGH, so once it has been read back as the target, heat_when_off()
// sends nothing more.
constexpr const char* HEAT_DEFAULT = "M104 S210";
// In the order of the length buttons: the index that ui_kit::choose returns picks the value here,
// so the captions in ui_filament_create must keep the same order.
constexpr int LENGTHS[3] = {25, 50, 100};

UiFilamentWidgets widgets{};
UiTempField field{};
lv_obj_t* title = nullptr;
lv_obj_t* extrude_label = nullptr;
lv_obj_t* retract_label = nullptr;
// Readings of the last update pass. They are 0 after a build, so until the first reading the page
// takes the nozzle for cold and moves nothing.
double nozzle = 0, nozzle_target = 0;

lv_obj_t* text_label(lv_obj_t* parent, int font_size, const char* text)
{
    lv_obj_t* label = lv_label_create(parent);
    if (const lv_font_t* font = ui_font(font_size))
        lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(0xFFFFFFFF), 0);
    lv_label_set_text(label, text);
    return label;
}

lv_obj_t* button(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, uint32_t colour)
{
    lv_obj_t* b = lv_btn_create(parent);
    lv_obj_set_size(b, w, h);
    lv_obj_set_pos(b, x, y);
    lv_obj_set_style_bg_color(b, lv_color_hex(colour), 0);
    // The pictures and captions are placed from the button's edges: the
    // library's default padding would move them off their places.
    lv_obj_set_style_pad_all(b, 0, 0);
    lv_obj_clear_flag(b, LV_OBJ_FLAG_SCROLLABLE);
    return b;
}

// The name is placed after the picture: lv_obj_align_to computes a position once and does not
// follow when the picture moves later.
lv_obj_t* preset_button(lv_obj_t* parent, lv_coord_t y, const char* picture, const char* name, lv_event_cb_t cb)
{
    lv_obj_t* b = button(parent, 153, y, 105, 46, 0xFF4D4D4D);
    lv_obj_t* img = image(b, picture);
    lv_obj_align(img, LV_ALIGN_LEFT_MID, 17, 0);
    lv_obj_t* label = text_label(b, 18, name);
    lv_obj_align_to(label, img, LV_ALIGN_OUT_RIGHT_MID, 12, 0);
    lv_obj_add_event_cb(b, cb, LV_EVENT_CLICKED, nullptr);
    return b;
}

lv_obj_t* action_button(lv_obj_t* parent, lv_coord_t x, const char* picture, int text, lv_obj_t** label,
                        lv_event_cb_t cb)
{
    lv_obj_t* b = button(parent, x, 312, 112, 66, 0xFF4D4D4D);
    lv_obj_set_style_border_width(b, 0, 0);
    lv_obj_t* img = image(b, picture);
    lv_obj_align(img, LV_ALIGN_TOP_MID, 0, 6);
    *label = text_label(b, 16, ui_text(text));
    lv_obj_align(*label, LV_ALIGN_BOTTOM_MID, 0, -6);
    lv_obj_add_event_cb(b, cb, LV_EVENT_CLICKED, nullptr);
    return b;
}

void send(const char* format, ...) __attribute__((format(printf, 1, 2)));
void send(const char* format, ...)
{
    char line[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    ui_api_send_gcode(line);
}

// The press that led here is not remembered: the notice's result only heats, and the user has to
// press extrude or retract again once the nozzle is hot.
void cold_notice()
{
    ui_popup_show_notice("", ui_text(TEXT_NOZZLE_LOW), ui_filament_heat_default);
}

void on_field(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    // The cast cuts the fraction off, so a target of 209.6 is handed over as 209. The result
    // arrives in ui_filament_update() under this field code.
    ui_keypad_open(UI_KEYPAD_FIELD_FILAMENT_TARGET, static_cast<int>(nozzle_target), ui_main_screen_obj());
}

void on_abs(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_api_send_gcode("M104 S230");
}

void on_pla(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    ui_api_send_gcode(HEAT_DEFAULT);
}

void on_length(lv_event_t* event)
{
    // The length buttons are registered for LV_EVENT_ALL, so this check is what keeps presses,
    // releases and drawing events from choosing a length.
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    int chosen = ui_kit::choose(lv_event_get_current_target(event), widgets.lengths, widgets.highlights, 3);
    if (chosen >= 0)
        ui_filament_length = LENGTHS[chosen];
}

void on_extrude(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    // The guard is asked before the temperature, so while it refuses, heating is not offered
    // either.
    if (ui_print_guard_refuses())
        return;
    if (nozzle < HOT_ENOUGH)
        cold_notice();
    else
        ui_filament_extrude();
}

void on_retract(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    if (ui_print_guard_refuses())
        return;
    if (nozzle < HOT_ENOUGH)
        cold_notice();
    else
        ui_filament_retract();
}

void on_language(int /*unused*/)
{
    lv_label_set_text(title, ui_text(TEXT_EXTRUSION_TEMP));
    lv_label_set_text(extrude_label, ui_text(TEXT_EXTRUDE));
    lv_label_set_text(retract_label, ui_text(TEXT_RETRACT));
}

// The nozzle may be hot while its heater is already off: heat it on before
// moving filament.
void heat_when_off()
{
    // Looks at the target, not the temperature. At 215 degrees with target 0 the heating line goes
    // out first; with target 230 nothing is sent and the higher target stays. M104 does not wait,
    // so the move that follows starts on the heat still there.
    if (nozzle_target < HOT_ENOUGH)
        ui_api_send_gcode(HEAT_DEFAULT);
}

} // namespace

UiFilamentWidgets ui_filament_widgets()
{
    return widgets;
}

void ui_filament_create(lv_obj_t* page)
{
    ui_filament_length = 25;
    nozzle = nozzle_target = 0;
    lv_obj_t* box = lv_obj_create(page);
    lv_obj_set_size(box, 272, 480);
    lv_obj_center(box);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);

    title = text_label(box, 15, ui_text(TEXT_EXTRUSION_TEMP));
    lv_obj_set_pos(title, 16, 118);
    field = ui_temp_field_create(box, 10, 147, 120, 46);
    lv_obj_add_event_cb(field.button, on_field, LV_EVENT_CLICKED, nullptr);
    widgets.field = field.button;
    widgets.current = field.current;
    widgets.target = field.target;

    widgets.abs = preset_button(box, 103, "S:/app/resources/images/87.png", "ABS", on_abs);
    widgets.pla = preset_button(box, 161, "S:/app/resources/images/88.png", "PLA", on_pla);

    // A plain strip without a handler behind the length buttons. It is created before them because
    // later children are drawn on top.
    button(box, 18, 246, 236, 40, 0xFF333333);
    const char* names[3] = {"25mm", "50mm", "100mm"};
    const lv_coord_t xs[3] = {18, 97, 176};
    for (int i = 0; i < 3; ++i) {
        widgets.lengths[i] = button(box, xs[i], 246, 78, 40, 0xFF333333);
        lv_obj_add_event_cb(widgets.lengths[i], on_length, LV_EVENT_ALL, nullptr);
        widgets.highlights[i] = image(widgets.lengths[i], "S:/app/resources/images/213.png");
        lv_obj_center(widgets.highlights[i]);
        if (i != 0)
            lv_obj_add_flag(widgets.highlights[i], LV_OBJ_FLAG_HIDDEN);
        lv_obj_t* label = text_label(widgets.lengths[i], 16, names[i]);
        lv_obj_center(label);
    }

    widgets.extrude = action_button(box, 16, "S:/app/resources/images/92.png", TEXT_EXTRUDE, &extrude_label, on_extrude);
    widgets.retract =
        action_button(box, 144, "S:/app/resources/images/93.png", TEXT_RETRACT, &retract_label, on_retract);
    ui_language_listen(on_language);
}

void ui_filament_heat_default(PopupRequest* /*request*/, int choice)
{
    if (choice != 0)
        return;
    ui_key_beep(nullptr);
    ui_api_send_gcode(HEAT_DEFAULT);
}

void ui_filament_extrude()
{
    heat_when_off();
    // With length 50 and a speed setting of 300 this sends "G1 E50 I0 F300.00".
    send("G1 E%d I0 F%.2f", ui_filament_length, ui_settings.ui_extrude_speed);
}

void ui_filament_retract()
{
    heat_when_off();
    const UiSettings& settings = ui_settings;
    // A short feed comes before the withdrawal, at the extrusion speed. With a feed setting of 10
    // and length 50 the filament goes 10 mm forward and 50 mm back, ending 40 mm behind its start.
    // The minus sign is part of the second format, so the length must stay positive.
    send("G1 E%.2f I0 F%.2f", settings.ui_retract_extrude_length, settings.ui_extrude_speed);
    send("G1 E-%d I0 F%.2f", ui_filament_length, settings.ui_retract_speed);
}

void ui_filament_update()
{
    // Away from the tab nothing is read, and a typed target stays in the keypad's result field
    // until the tab is active again.
    if (!ui_main_tools_tab_active())
        return;
    // The result field is shared with the preheat page, so a page may take its own code only.
    // Clearing it afterwards keeps the next pass from setting the same target again.
    if (ui_keypad_result_field == UI_KEYPAD_FIELD_FILAMENT_TARGET) {
        int degrees = ui_clamp_int(ui_keypad_result, ui_settings.ui_nozzle_target_max, 0);
        ui_printer_api.set_nozzle_target(&degrees);
        ui_keypad_result_field = 0;
    }
    ui_printer_api.get_nozzle_temp(&nozzle);
    ui_printer_api.get_nozzle_target(&nozzle_target);
    // The field is all null until the page has been built, and a pass may come before that.
    if (field.button != nullptr)
        ui_temp_field_show(field, UiHeater::nozzle, nozzle, nozzle_target);
}
