/*
 * Lets the user shift the probing spot by hand after a probe and save it. ui_calib_x and
 * ui_calib_y hold the working spot: read through the call table when the page loads, moved by the
 * arrows, and handed back by set_spot() before a repeated probe or a save. ui_calib_probed ties
 * the handlers together: on_probe() sets it, the arrows do nothing without it, and
 * leave_after_probe() clears it while undoing the modes the probe left behind.
 */
#include "screens/settings/ui_calib.h"

#include "net/bx_app.h"
#include "platform/log.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_setup_parts.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

#include <algorithm>
#include <cstdio>

double ui_calib_x = 0.0;
double ui_calib_y = 0.0;
double ui_calib_step = 0.1;
// 1 from the first press of the probe button until the page is left.
uint8_t ui_calib_probed = 0;

namespace {

constexpr int TEXT_TITLE = 52, TEXT_PROBE = 97, TEXT_SAVE = 98;
constexpr double RANGE = 5.0;  // mm either side of the factory spot
constexpr const char* IMAGES = "S:/app/resources/images/";

UiCalibWidgets w{};
lv_obj_t* title = nullptr;
lv_obj_t* probe_label = nullptr;
lv_obj_t* save_label = nullptr;

// One arrow button. The first field is a pointer to a member of UiCalibWidgets, so a table row can
// name the field that receives the created widget; axis and sign give the direction of the move.
struct Arrow {
    lv_obj_t* UiCalibWidgets::*button;
    lv_coord_t x, y;
    const char* released;
    const char* pressed;
    char axis;
    int sign;
};
// The 56-pixel buttons touch the edges of the 170-pixel pad at (51, 158): the right one ends at
// 165 + 56 = 221 = 51 + 170, the lower one at 272 + 56 = 328 = 158 + 170. The event callbacks keep
// pointers to these rows, so the table must outlive the widgets.
constexpr Arrow ARROWS[] = {
    {&UiCalibWidgets::right, 165, 215, "11.png", "16.png", 'X', 1},
    {&UiCalibWidgets::left, 51, 215, "12.png", "17.png", 'X', -1},
    {&UiCalibWidgets::up, 108, 158, "13.png", "18.png", 'Y', 1},
    {&UiCalibWidgets::down, 108, 272, "14.png", "19.png", 'Y', -1},
};

// The getter writes through the pointer; a null table entry gives 0.0.
double get_spot(void (*getter)(double*))
{
    double value = 0.0;
    if (getter != nullptr)
        getter(&value);
    return value;
}

void set_spot()
{
    ui_printer_api.set_target_spot_x(&ui_calib_x);
    ui_printer_api.set_target_spot_y(&ui_calib_y);
}

// What leaving the page undoes after a probe, however it is left (its back
// button, a probe fault that loads the main screen, the self-test wizard):
// the unsaved spot, the soft limits the probe sequence switched off and its
// relative coordinates. The lines go behind the sequence's own in the UI
// queue, so they take effect after its last "G91" even when its PROBE failed.
void leave_after_probe()
{
    if (ui_calib_probed == 0)
        return;
    // Cleared before the work, so the second call from ui_calib_exit(), after the unload has
    // already come through here, returns at once and queues nothing twice.
    ui_calib_probed = 0;
    ui_printer_api.load_target_spot();
    ui_api_send_gcode("M211 S1");
    ui_api_send_gcode("G90");
    LOG_INFO("ui_calib", "left after a probe: soft limits on, absolute coordinates\n");
}

// The status is 0 while the page is up and 1 once it is left. Reading the spot on load replaces
// whatever an earlier visit left in the two doubles.
void on_screen(lv_event_t* event)
{
    lv_event_code_t code = lv_event_get_code(event);
    if (code == LV_EVENT_SCREEN_LOAD_START) {
        bx_app_set_status(0);
        ui_calib_x = get_spot(ui_printer_api.get_target_spot_x);
        ui_calib_y = get_spot(ui_printer_api.get_target_spot_y);
    } else if (code == LV_EVENT_SCREEN_UNLOAD_START) {
        bx_app_set_status(1);
        leave_after_probe();
    }
}

void on_back(lv_event_t* event)
{
    if (lv_event_get_code(event) == LV_EVENT_CLICKED)
        ui_calib_exit();
}

// Comparing with 0.5 tells the two steps apart without testing doubles for equality. The chosen
// button gets a solid background and the other a transparent one.
void choose_step(lv_event_t* event, double step)
{
    if (!ui_parts::clicked(event))
        return;
    ui_calib_step = step;
    lv_obj_set_style_bg_opa(w.step01, step < 0.5 ? LV_OPA_COVER : LV_OPA_TRANSP, 0);
    lv_obj_set_style_bg_opa(w.step1, step < 0.5 ? LV_OPA_TRANSP : LV_OPA_COVER, 0);
}
void on_step01(lv_event_t* event)
{
    choose_step(event, 0.1);
}
void on_step1(lv_event_t* event)
{
    choose_step(event, 1.0);
}

// Receives all events of its button: press and release swap the picture, a click makes the move.
// The move waits for a probe because the "G0" line carries a distance, not a position, and so
// relies on the relative coordinates the probe leaves on.
void on_arrow(lv_event_t* event)
{
    const Arrow& arrow = *static_cast<const Arrow*>(lv_event_get_user_data(event));
    lv_obj_t* button = lv_event_get_current_target(event);
    lv_obj_t* image = lv_obj_get_child(button, 0);
    char picture[96];
    lv_event_code_t code = lv_event_get_code(event);
    if (code == LV_EVENT_PRESSED || code == LV_EVENT_RELEASED) {
        const char* name = code == LV_EVENT_PRESSED ? arrow.pressed : arrow.released;
        std::snprintf(picture, sizeof picture, "%s%s", IMAGES, name);
        // LVGL copies a file path, so the local buffer may go out of scope afterwards.
        lv_img_set_src(image, picture);
        return;
    }
    if (!ui_parts::clicked(event) || ui_calib_probed != 1)
        return;
    double& value = arrow.axis == 'X' ? ui_calib_x : ui_calib_y;
    double base = arrow.axis == 'X' ? ui_settings.ui_target_spot_x_base : ui_settings.ui_target_spot_y_base;
    // A move past the limit is shortened, not refused. With a base of 100, a value of 104.95 and a
    // step of 0.1 the target is min(105.05, 105) = 105 and the line reads "G0 X0.05"; another
    // press at the limit sends "G0 X0.00".
    double moved = arrow.sign > 0 ? std::min(value + ui_calib_step, base + RANGE)
                                  : std::max(value - ui_calib_step, base - RANGE);
    char line[48];
    std::snprintf(line, sizeof line, "G0 %c%.2f", arrow.axis, moved - value);
    ui_api_send_gcode(line);
    // Updated last, because the line above needs the difference from the old value.
    value = moved;
}

// The first probe uses the spot the call table already has; a repeated one passes on the shifted
// spot first. The flag is set without looking at the outcome, so the modes are also restored after
// a probe that failed.
void on_probe(lv_event_t* event)
{
    if (!ui_parts::clicked(event))
        return;
    if (ui_calib_probed == 1)
        set_spot();
    ui_printer_api.probe_target_spot();
    ui_calib_probed = 1;
}

void on_save(lv_event_t* event)
{
    if (!ui_parts::clicked(event))
        return;
    set_spot();
    ui_printer_api.save_target_spot();
}

void on_language(int /*unused*/)
{
    lv_label_set_text(title, ui_text(TEXT_TITLE));
    lv_label_set_text(probe_label, ui_text(TEXT_PROBE));
    lv_label_set_text(save_label, ui_text(TEXT_SAVE));
}

lv_obj_t* step_button(lv_obj_t* parent, lv_coord_t x, const char* text, lv_event_cb_t handler)
{
    lv_obj_t* button = lv_btn_create(parent);
    lv_obj_set_size(button, 81, 40);
    lv_obj_set_pos(button, x, 0);
    lv_obj_set_style_bg_color(button, lv_color_hex(0xFF438DFF), 0);
    lv_obj_set_style_bg_opa(button, LV_OPA_TRANSP, 0);
    lv_obj_add_event_cb(button, handler, LV_EVENT_CLICKED, nullptr);
    lv_obj_center(ui_parts::label(button, 18, 0xFFFFFFFF, text));
    return button;
}

// Needs w.root to exist. The label is handed back through the pointer because on_language() has to
// reach it later.
lv_obj_t* wide_button(lv_coord_t y, int text, lv_obj_t** label, lv_event_cb_t handler)
{
    lv_obj_t* button = lv_btn_create(w.root);
    lv_obj_set_size(button, 210, 44);
    lv_obj_set_pos(button, 31, y);
    lv_obj_set_style_bg_color(button, lv_color_hex(0xFF4D4D4D), 0);
    lv_obj_add_event_cb(button, handler, LV_EVENT_CLICKED, nullptr);
    *label = ui_parts::label(button, 16, 0xFFFFFFFF, ui_text(text));
    lv_label_set_recolor(*label, true);
    lv_obj_center(*label);
    return button;
}

}  // namespace

UiCalibWidgets ui_calib_widgets()
{
    return w;
}

lv_obj_t* ui_calib_create()
{
    w = UiCalibWidgets{};
    ui_calib_step = 0.1;
    // Set again here so that a second build starts with no probe to undo.
    ui_calib_probed = 0;
    w.root = ui_screen_root_create();

    w.back = lv_btn_create(w.root);
    lv_obj_set_size(w.back, 50, 50);
    lv_obj_set_pos(w.back, 0, 34);
    lv_obj_set_style_bg_opa(w.back, LV_OPA_TRANSP, 0);
    lv_obj_t* back_icon = lv_img_create(w.back);
    lv_img_set_src(back_icon, "S:/app/resources/images/10.png");
    lv_obj_center(back_icon);
    lv_obj_add_event_cb(w.back, on_back, LV_EVENT_ALL, nullptr);

    title = ui_parts::label(w.root, 16, 0xFFFFFFFF, ui_text(TEXT_TITLE));
    lv_obj_align(title, LV_ALIGN_TOP_MID, 0, 47);

    // 162 pixels wide to hold the two 81-pixel step buttons side by side, at x 0 and x 81.
    lv_obj_t* selector = ui_parts::black_box(w.root, 162, 40);
    lv_obj_set_pos(selector, 55, 94);
    lv_obj_set_style_bg_color(selector, lv_color_hex(0xFF292929), 0);
    w.step01 = step_button(selector, 0, "0.1mm", on_step01);
    w.step1 = step_button(selector, 81, "1mm", on_step1);

    lv_obj_t* pad = ui_parts::black_box(w.root, 170, 170);
    lv_obj_set_pos(pad, 51, 158);
    lv_obj_set_style_bg_color(pad, lv_color_hex(0xFF4D4D4D), 0);
    lv_obj_t* square = ui_parts::black_box(pad, 36, 36);
    lv_obj_set_style_bg_color(square, lv_color_hex(0xFFCCCCCC), 0);
    lv_obj_center(square);

    for (const Arrow& arrow : ARROWS) {
        lv_obj_t* button = lv_btn_create(w.root);
        lv_obj_set_size(button, 56, 56);
        lv_obj_set_pos(button, arrow.x, arrow.y);
        lv_obj_set_style_bg_opa(button, LV_OPA_TRANSP, 0);
        lv_obj_t* image = lv_img_create(button);
        char picture[96];
        std::snprintf(picture, sizeof picture, "%s%s", IMAGES, arrow.released);
        lv_img_set_src(image, picture);
        lv_obj_center(image);
        // The table row travels as user data. LVGL takes a plain void pointer, hence the cast;
        // on_arrow() reads it as const again.
        lv_obj_add_event_cb(button, on_arrow, LV_EVENT_ALL, const_cast<Arrow*>(&arrow));
        // Stores the button in the field the row names; the first row fills w.right.
        w.*arrow.button = button;
    }

    w.probe = wide_button(352, TEXT_PROBE, &probe_label, on_probe);
    w.save = wide_button(416, TEXT_SAVE, &save_label, on_save);
    lv_obj_t* save_image = lv_img_create(w.save);
    lv_img_set_src(save_image, "S:/app/resources/images/15.png");
    lv_obj_center(save_image);
    // The icon is created after the label and would be drawn over it; moving it to the back puts
    // the text on top.
    lv_obj_move_background(save_image);

    lv_obj_add_event_cb(w.root, on_screen, LV_EVENT_SCREEN_LOAD_START, nullptr);
    lv_obj_add_event_cb(w.root, on_screen, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    ui_language_listen(on_language);
    return w.root;
}

void ui_calib_exit()
{
    ui_key_beep(nullptr);
    lv_disp_load_scr(ui_main_screen_obj());
    // Already undone by the unload when the page was shown; this covers a
    // call while another screen is up.
    leave_after_probe();
}
