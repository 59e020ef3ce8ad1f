/*
 * Turns presses of the jog, homing and motor buttons into G-code, and the host's homing codes into
 * wait boxes, notices and fault handling. The two directions run on different threads: the homing
 * listener only translates a code and queues an event, while ui_move_update() takes the events on
 * the UI pass and does the screen and popup work. The queue therefore has to exist before the
 * listener is registered. While the self-test wizard's first step is shown, events stay in the
 * queue for it. A failed axis is handled on whichever other screen is shown.
 */
#include "screens/tools/ui_move.h"
#include "screens/ui_widget_kit.h"

#include "host/homing_listeners.h"
#include "platform/log.h"
#include "screens/ui_pending_links.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_print_guard.h"
#include "screens/ui_printer_slots.h"
#include "screens/ui_services.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

#include <cstdarg>
#include <cstdio>

// One step for all axes. The jog lines send it as a distance, so the host has to be in relative
// positioning while the page takes presses.
float ui_move_step = 1;

namespace {

constexpr int TEXT_MOVE = 49, TEXT_MOTOR_OFF = 64, TEXT_ALL_HOME = 65, TEXT_HOMING_WAIT = 66;
constexpr int TEXT_HINT = 179, TEXT_NOT_HOMED = 182;
// Indexed by axis, 0 to 2. The text numbers are not consecutive, so they cannot be computed from
// the axis.
constexpr int FAILED_TEXTS[3] = {178, 180, 181};  // X, Y, Z
// This is 60 mm/s, and the Z jogs ask for it as well.
constexpr int FEED = 3600;                         // mm/min
// Same order as the step buttons and their captions in ui_move_create(); on_step() takes the value
// by the index of the chosen button.
constexpr float STEPS[3] = {1, 15, 50};
constexpr const char* IMAGES = "S:/app/resources/images/";

UiMoveWidgets widgets{};
lv_obj_t* title = nullptr;
lv_obj_t* motor_off_label = nullptr;
lv_obj_t* all_home_label = nullptr;

// Homing codes of the host and the page's events.
struct CodeEvent {
    unsigned code;
    int event;
};
// A code without an entry is ignored by the listener. The three failure events must be consecutive
// in the order X, Y, Z, because ui_move_update() subtracts the first to get the axis: code 6
// becomes UI_MOVE_Y_FAILED, axis 1, text 180.
constexpr CodeEvent CODE_EVENTS[] = {
    {12, UI_MOVE_HOMING_DONE}, {11, UI_MOVE_HOMING_STARTED}, {5, UI_MOVE_X_FAILED}, {6, UI_MOVE_Y_FAILED},
    {7, UI_MOVE_Z_FAILED},     {13, UI_MOVE_NOT_HOMED},      {8, UI_MOVE_X_HOMED},  {9, UI_MOVE_Y_HOMED},
    {10, UI_MOVE_Z_HOMED},
};

// A line on the highest-priority queue, noted in the log: after a fault the
// host may be shut down and never log the lines it was handed.
void send_urgent(const char* line)
{
    LOG_INFO("ui_move", "urgent line: %s\n", line);
    ui_api_send_gcode_urgent(line);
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

lv_obj_t* plain_box(lv_obj_t* parent, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* box = lv_obj_create(parent);
    lv_obj_set_size(box, w, h);
    lv_obj_set_style_bg_color(box, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(box, 0, 0);
    lv_obj_set_style_pad_all(box, 0, 0);
    lv_obj_clear_flag(box, LV_OBJ_FLAG_SCROLLABLE);
    return box;
}

lv_obj_t* white_label(lv_obj_t* parent, int font_size, const char* text)
{
    lv_obj_t* label = lv_label_create(parent);
    if (const lv_font_t* font = ui_font(font_size))
        lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_hex(0xFFFFFFFF), 0);
    lv_label_set_text(label, text);
    return label;
}

// An image button of two pictures ("<name>.png", "<name>_pressed.png") that
// acts on the press.
lv_obj_t* pad_button(lv_obj_t* parent, const char* name, lv_coord_t x, lv_coord_t y, lv_event_cb_t handler)
{
    char released[96], pressed[96];
    std::snprintf(released, sizeof released, "%s%s.png", IMAGES, name);
    std::snprintf(pressed, sizeof pressed, "%s%s_pressed.png", IMAGES, name);
    lv_obj_t* button = lv_imgbtn_create(parent);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_RELEASED, nullptr, released, nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_PRESSED, nullptr, pressed, nullptr);
    // Touches up to 10 pixels outside the picture still count as a press.
    lv_obj_set_ext_click_area(button, 10);
    lv_obj_align(button, LV_ALIGN_CENTER, x, y);
    // LVGL sends LV_EVENT_PRESSED once per touch, so holding a button down jogs one step and does
    // not repeat.
    lv_obj_add_event_cb(button, handler, LV_EVENT_PRESSED, nullptr);
    return button;
}

// A press of a jog, homing or motor button that acts: every one of them
// would spoil a running print, which refuses it.
bool pressed(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_PRESSED)
        return false;
    // The beep comes before the guard, so a refused press is heard too.
    ui_key_beep(event);
    return !ui_print_guard_refuses();
}

void on_x_add(lv_event_t* e)
{
    // With the 15 mm step this sends "G0 X15.00 F3600".
    if (pressed(e))
        send("G0 X%.2f F%d", ui_move_step, FEED);
}
void on_x_reduce(lv_event_t* e)
{
    // The minus sign is part of the format, so ui_move_step must stay positive; a negative step
    // would print two signs.
    if (pressed(e))
        send("G0 X-%.2f F%d", ui_move_step, FEED);
}
void on_y_add(lv_event_t* e)
{
    if (pressed(e))
        send("G0 Y%.2f F%d", ui_move_step, FEED);
}
void on_y_reduce(lv_event_t* e)
{
    if (pressed(e))
        send("G0 Y-%.2f F%d", ui_move_step, FEED);
}
void on_z_add(lv_event_t* e)
{
    if (pressed(e))
        send("G0 Z%.2f F%d", ui_move_step, FEED);
}
void on_z_reduce(lv_event_t* e)
{
    if (!pressed(e))
        return;
    send("G0 Z-%.2f F%d", ui_move_step, FEED);
    std::printf("move_page_z_reduce_img_handler LV_EVENT_PRESSED\n");
    // Standard output may be buffered when it is not a terminal; the flush gets the line out at
    // once.
    std::fflush(stdout);
}
void on_xy_home(lv_event_t* e)
{
    // G28 with axis letters homes just those axes, so Z keeps its state. The bare G28 of
    // on_all_home() homes all of them.
    if (pressed(e))
        ui_api_send_gcode("G28 X Y");
}
void on_z_home(lv_event_t* e)
{
    if (pressed(e))
        ui_api_send_gcode("G28 Z");
}
void on_all_home(lv_event_t* e)
{
    if (pressed(e))
        ui_api_send_gcode("G28");
}
void on_motor_off(lv_event_t* e)
{
    if (pressed(e))
        ui_api_send_gcode("M18");
}

void on_back(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    // Ends the relative positioning that the jog lines rely on. Left in that mode, the host would
    // take the coordinates of a later absolute move as distances.
    ui_api_send_gcode("G90");
    ui_api_send_gcode("G29.1 P1");
    lv_disp_load_scr(ui_main_screen_obj());
}

void on_step(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(event);
    // A negative index means that none of the three buttons was matched, and the step stays as it
    // was.
    int chosen = ui_kit::choose(lv_event_get_current_target(event), widgets.steps, widgets.highlights, 3);
    if (chosen >= 0)
        ui_move_step = STEPS[chosen];
}

void on_language(int /*unused*/)
{
    lv_label_set_text(title, ui_text(TEXT_MOVE));
    lv_label_set_text(motor_off_label, ui_text(TEXT_MOTOR_OFF));
    lv_label_set_text(all_home_label, ui_text(TEXT_ALL_HOME));
}

lv_obj_t* big_button(lv_obj_t* parent, lv_coord_t x, const char* picture, int text, lv_obj_t** label,
                     lv_event_cb_t handler)
{
    lv_obj_t* button = lv_btn_create(parent);
    lv_obj_set_size(button, 96, 100);
    lv_obj_set_pos(button, x, 351);
    // The picture's place is from the button's corner: the library's default
    // padding would move it onto the caption.
    lv_obj_set_style_pad_all(button, 0, 0);
    lv_obj_clear_flag(button, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t* img = lv_img_create(button);
    lv_img_set_src(img, picture);
    lv_obj_set_size(img, 32, 32);
    lv_obj_set_pos(img, 32, 16);
    *label = white_label(button, 16, ui_text(text));
    lv_obj_align(*label, LV_ALIGN_CENTER, 0, 17);
    // The handlers of these buttons go through pressed(), which drops every other event, so
    // registering them for LV_EVENT_CLICKED would leave them dead.
    lv_obj_add_event_cb(button, handler, LV_EVENT_PRESSED, nullptr);
    return button;
}

bool homing_page_shown()
{
    // The null check matters because a lookup by name may find no screen: without it, no active
    // screen and no calibration screen would compare equal.
    lv_obj_t* shown = lv_scr_act();
    return shown != nullptr && (shown == widgets.root || shown == ui_screen_named("calibration"));
}

// The axis is 0, 1 or 2 and indexes both the fault texts and the letter in the log line. This runs
// on the UI pass, since it loads a screen and opens popups.
void homing_failed(int axis)
{
    lv_disp_load_scr(ui_main_screen_obj());
    // The page being left may have hidden the status bar, which belongs to the main screen's view.
    if (ui_status_bar.obj != nullptr)
        lv_obj_clear_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    // Closes the box that the homing start opened; after a failure there need not be a homing-done
    // event to do it.
    ui_popup_close_waiting();
    // Clearing the flag after the stop means that a second failed axis does not send STOP_PRINT
    // again.
    if (ui_print_started != 0) {
        send_urgent("STOP_PRINT");
        ui_print_started = 0;
    }
    ui_popup_show_fault("", ui_text(FAILED_TEXTS[axis]), nullptr, ui_text(TEXT_HINT), 0);
    // Nothing sent after the failing G28 may run, nor the motion planned.
    ui_api_clear_gcode_queue();
    ui_printer_api.abort_motion();
    LOG_ERROR("ui_move", "homing of %c failed: queued lines dropped, motion aborted\n", "XYZ"[axis]);
}

} // namespace

UiMoveWidgets ui_move_widgets()
{
    return widgets;
}

lv_obj_t* ui_move_create()
{
    // Must come before the listener is registered further down: from then on the host thread may
    // put events at any moment. The item size is that of the int events.
    ui_move_queue.create(sizeof(int), 128);
    // Events left from an earlier build of the interface would otherwise open boxes on the new
    // one.
    ui_move_queue.reset();
    ui_move_step = 1;
    lv_obj_t* root = ui_screen_root_create();
    widgets.root = root;

    lv_obj_t* header = plain_box(root, 272, 50);
    lv_obj_set_pos(header, 0, 34);
    // A floating object keeps its place when the root scrolls and is left out of any layout.
    lv_obj_add_flag(header, LV_OBJ_FLAG_FLOATING);
    widgets.back = lv_btn_create(header);
    lv_obj_set_size(widgets.back, 100, 50);
    lv_obj_set_pos(widgets.back, 0, 0);
    // An invisible touch area of 100 by 50 pixels, twice as wide as the icon. The icon and the
    // title lie above it, but LVGL images and labels are not clickable by default, so the touch
    // reaches this button.
    lv_obj_set_style_opa(widgets.back, LV_OPA_TRANSP, 0);
    lv_obj_add_event_cb(widgets.back, on_back, LV_EVENT_CLICKED, nullptr);
    lv_obj_t* back_icon = lv_img_create(header);
    lv_img_set_src(back_icon, "S:/app/resources/images/setting_back_icon.png");
    lv_obj_set_size(back_icon, 50, 50);
    lv_obj_set_pos(back_icon, 0, 0);
    title = white_label(header, 16, ui_text(TEXT_MOVE));
    lv_obj_center(title);

    lv_obj_t* selector = plain_box(root, 236, 40);
    lv_obj_set_pos(selector, 18, 94);
    const char* names[3] = {"1mm", "15mm", "50mm"};
    for (int i = 0; i < 3; ++i) {
        widgets.steps[i] = lv_btn_create(selector);
        lv_obj_set_size(widgets.steps[i], 78, 40);
        // Buttons of 78 pixels with one pixel between them start at 0, 79 and 158; the last ends
        // at 236, the width of the selector.
        lv_obj_set_pos(widgets.steps[i], 79 * i, 0);
        lv_obj_set_style_bg_color(widgets.steps[i], lv_color_hex(0xFF333333), 0);
        lv_obj_add_event_cb(widgets.steps[i], on_step, LV_EVENT_CLICKED, nullptr);
        widgets.highlights[i] = lv_img_create(widgets.steps[i]);
        lv_img_set_src(widgets.highlights[i], "S:/app/resources/images/213.png");
        lv_obj_center(widgets.highlights[i]);
        // The first highlight alone starts visible, matching the step of 1 set above.
        if (i != 0)
            lv_obj_add_flag(widgets.highlights[i], LV_OBJ_FLAG_HIDDEN);
        lv_obj_center(white_label(widgets.steps[i], 16, names[i]));
    }

    // The pads sit 55 pixels from the centre of this box, one on each side, with the XY homing
    // button in the middle.
    lv_obj_t* xy = plain_box(root, 150, 150);
    lv_obj_set_pos(xy, 18, 165);
    widgets.y_add = pad_button(xy, "move_y_add", 0, -55, on_y_add);
    widgets.y_reduce = pad_button(xy, "move_y_reduce", 0, 55, on_y_reduce);
    widgets.x_reduce = pad_button(xy, "move_x_reduce", -55, 0, on_x_reduce);
    widgets.x_add = pad_button(xy, "move_x_add", 55, 0, on_x_add);
    lv_obj_t* xy_centre = plain_box(xy, 50, 50);
    lv_obj_center(xy_centre);
    widgets.xy_home = pad_button(xy_centre, "move_home", 0, 0, on_xy_home);

    lv_obj_t* z = plain_box(root, 50, 150);
    lv_obj_set_pos(z, 194, 165);
    widgets.z_add = pad_button(z, "move_z_add", 0, -55, on_z_add);
    widgets.z_reduce = pad_button(z, "move_z_reduce", 0, 55, on_z_reduce);
    widgets.z_home = pad_button(z, "move_home", 0, 0, on_z_home);

    widgets.motor_off = big_button(root, 20, "S:/app/resources/images/move_disable_motor.png", TEXT_MOTOR_OFF,
                                   &motor_off_label, on_motor_off);
    widgets.all_home = big_button(root, 156, "S:/app/resources/images/move_all_homing.png", TEXT_ALL_HOME,
                                  &all_home_label, on_all_home);

    // Once for the process: the homing listener table outlives a second
    // build of the interface, and the listener only queues.
    static const bool listening = homing_register_listener(ui_move_on_homing_event) >= 0;
    if (!listening)
        LOG_ERROR("ui_move", "homing listener table full: homing faults are not shown\n");
    ui_language_listen(on_language);
    return root;
}

// Called on the host thread, so it must not touch LVGL or the popups; it does no more than queue
// the event.
void ui_move_on_homing_event(unsigned code)
{
    for (const CodeEvent& entry : CODE_EVENTS) {
        if (entry.code != code)
            continue;
        if (!ui_move_queue.put(entry.event))
            LOG_ERROR("ui_move", "homing event %d dropped: queue full\n", entry.event);
        return;
    }
}

void ui_move_update()
{
    // The active screen is tested before each get, not after it: get removes the event, and one
    // taken while the wizard is shown would be lost to it.
    lv_obj_t* wizard = ui_screen_named("selftest_step1");
    int event;
    // The self-test wizard's first step reads the homing events itself.
    while (lv_scr_act() != wizard && ui_move_queue.get(&event)) {
        switch (event) {
        case UI_MOVE_HOMING_DONE:
            // On other screens an open wait box may belong to something else, so it is left alone.
            if (homing_page_shown())
                ui_popup_close_waiting();
            break;
        case UI_MOVE_HOMING_STARTED:
            if (homing_page_shown())
                ui_popup_show_wait("", ui_text(TEXT_HOMING_WAIT), nullptr, &ui_popup_close_slot);
            break;
        case UI_MOVE_X_FAILED:
        case UI_MOVE_Y_FAILED:
        case UI_MOVE_Z_FAILED:
            // The difference is the axis: 0 for X, 1 for Y, 2 for Z. Unlike the cases around it,
            // this one does not ask which page is shown, because a failure has to stop the print
            // and the motion from anywhere.
            homing_failed(event - UI_MOVE_X_FAILED);
            break;
        case UI_MOVE_NOT_HOMED:
            // Narrower than homing_page_shown(): the calibration page gets no such notice, and the
            // event is dropped there.
            if (lv_scr_act() == widgets.root)
                ui_popup_show_notice("", ui_text(TEXT_NOT_HOMED), nullptr);
            break;
        default:
            break;
        }
    }
}
