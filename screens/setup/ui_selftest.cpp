/*
 * Runs a three-screen hardware check: homing, then filament sensor and fan, then heating,
 * vibration and extruder motion. The start handler of each screen sends its G-code or resets its
 * marks, while the update function, called on each pass, reads the host's queues and temperatures
 * and sets the marks. Homing moves on by itself when done; the other two screens wait for a
 * button. All three screens must exist before the test starts, because a heater fault during the
 * first step already writes to marks on the third.
 */
#include "screens/setup/ui_selftest.h"

#include "platform/gpio.h"
#include "platform/log.h"
#include "screens/setup/ui_guide.h"
#include "screens/ui_page_events.h"
#include "screens/ui_printer_halt.h"
#include "screens/ui_reading_text.h"
#include "screens/ui_services.h"
#include "ui/ui_printer_api.h"

#include <cstdio>
#include <string>

// Set by the heating check in the update function and used up by a later pass, which starts the
// vibration measurement once this and the bed flag are both 1.
int ui_selftest_nozzle_ok = 0;
int ui_selftest_bed_ok = 0;
// Stays 1 from the calibration command until the test ends or the first screen is created. While
// it is set the heating check is skipped, so the command is not sent again on later passes.
int ui_selftest_shaper_started = 0;

namespace {

constexpr const char* PASS = "S:/app/resources/images/241.png";
constexpr const char* FAIL = "S:/app/resources/images/242.png";
constexpr uint32_t WHITE = 0xFFFFFFFF, YES_COLOUR = 0xFF333333, ABORT_COLOUR = 0xFFBA1A1A;
constexpr int FILAMENT_SENSOR_PIN = 135;
constexpr int MARK_X = 244;

// Filled in by the three create functions. A null first step tells the update function that there
// is nothing to work on yet.
UiSelftestWidgets w{};
// Heater rows that failed during this test: their marks stay failed when
// the heaters, switched off, read above their zero targets.
bool heater_failed[2] = {false, false};

lv_obj_t* text(lv_obj_t* parent, int font_size, const char* content, lv_coord_t x, lv_coord_t y)
{
    lv_obj_t* l = lv_label_create(parent);
    // Without a font of this size the label keeps the one it inherits.
    if (const lv_font_t* font = ui_font(font_size))
        lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_hex(WHITE), 0);
    lv_label_set_text(l, content);
    lv_obj_set_pos(l, x, y);
    return l;
}

// A hidden mark means that no result is known yet; show_mark picks the picture and reveals it.
lv_obj_t* mark(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, bool hidden)
{
    lv_obj_t* img = lv_img_create(parent);
    lv_img_set_src(img, PASS);
    lv_obj_set_size(img, 20, 20);
    lv_obj_set_pos(img, x, y);
    if (hidden)
        lv_obj_add_flag(img, LV_OBJ_FLAG_HIDDEN);
    return img;
}

void show_mark(lv_obj_t* img, bool passed)
{
    lv_img_set_src(img, passed ? PASS : FAIL);
    lv_obj_clear_flag(img, LV_OBJ_FLAG_HIDDEN);
}

lv_obj_t* button(lv_obj_t* parent, lv_coord_t y, uint32_t colour, const char* content, lv_event_cb_t handler)
{
    lv_obj_t* b = lv_btn_create(parent);
    lv_obj_set_size(b, 252, 44);
    lv_obj_set_pos(b, 10, y);
    lv_obj_set_style_bg_color(b, lv_color_hex(colour), 0);
    lv_obj_t* l = text(b, 15, content, 0, 0);
    lv_obj_center(l);
    lv_obj_add_event_cb(b, handler, LV_EVENT_CLICKED, nullptr);
    return b;
}

lv_obj_t* active()
{
    return lv_scr_act();
}

// Finish and abort: heaters off, back to the main screen with the status
// bar, and a running filament load (with its motion) stopped.
void end_test()
{
    ui_selftest_nozzle_ok = 0;
    ui_selftest_bed_ok = 0;
    ui_selftest_shaper_started = 0;
    heater_failed[0] = heater_failed[1] = false;
    ui_api_send_gcode("M104 S0");
    ui_api_send_gcode("M140 S0");
    // Leaving the step screens also stops the update function, which returns early when none of
    // them is active.
    lv_disp_load_scr(ui_main_screen_obj());
    if (ui_status_bar.obj != nullptr)
        lv_obj_clear_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    // The load is started by the update function after the Y measurement, so it may still be
    // running when the user finishes or aborts.
    ui_printer_api.stop_filament_load();
}

// Only asks the question: heaters and motion carry on until ui_selftest_abort_result receives the
// answer.
void on_abort(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(e);
    ui_popup_show_retry_abort("", "", ui_selftest_abort_result);
}

void on_step1_start(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_SCREEN_LOAD_START)
        return;
    // This handler also runs on a retry, when marks of the previous attempt may still be visible.
    for (lv_obj_t* m : w.homing_marks)
        lv_obj_add_flag(m, LV_OBJ_FLAG_HIDDEN);
    // Heating starts here, two steps before it is judged, so nozzle and bed warm up during homing
    // and the sensor check.
    ui_api_send_gcode("M104 S175");
    ui_api_send_gcode("M140 S40");
    ui_api_send_gcode("G28");
}

void on_step2_start(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_SCREEN_LOAD_START)
        return;
    // The sensor is read on every pass: an input it must be, exported once.
    if (gpio_exists(FILAMENT_SENSOR_PIN) != 0 &&
        (gpio_export(FILAMENT_SENSOR_PIN) != 0 || gpio_set_direction(FILAMENT_SENSOR_PIN, 0) != 0))
        LOG_ERROR("ui_selftest", "filament sensor (GPIO %d) cannot be read\n", FILAMENT_SENSOR_PIN);
    // Full fan speed. No reading is taken of it: the user looks at the fan and confirms with the
    // button.
    ui_api_send_gcode("M106 S255");
}

void on_step2_next(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(e);
    lv_disp_load_scr(w.steps[2]);
}

void on_step3_start(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_SCREEN_LOAD_START)
        return;
    for (lv_obj_t* m : w.step3_marks)
        lv_obj_add_flag(m, LV_OBJ_FLAG_HIDDEN);
    // A fault may have arrived during an earlier step or before a retry, so its failed mark is put
    // back after the reset.
    for (int row = 0; row < 2; ++row)
        if (heater_failed[row])
            show_mark(w.step3_marks[row], false);
}

void on_finish(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_CLICKED)
        return;
    ui_key_beep(e);
    end_test();
}

// A heater fault while a step is shown: the row is marked and both heaters
// go off at once, on the queue that overtakes whatever the wizard queued.
// The host's own shutdown on heater faults stays the safety net.
void heater_fault(int code)
{
    // Row 0 is the nozzle, row 1 the bed; a code that is neither of the two nozzle faults is
    // counted against the bed.
    const bool nozzle = code == UI_HEATER_FAULT_NOZZLE_HEATING || code == UI_HEATER_FAULT_NOZZLE_SENSOR;
    heater_failed[nozzle ? 0 : 1] = true;
    show_mark(w.step3_marks[nozzle ? 0 : 1], false);
    LOG_ERROR("ui_selftest", "heater fault %d: heaters switched off\n", code);
    ui_api_send_gcode_urgent("M104 S0");
    ui_api_send_gcode_urgent("M140 S0");
}

// Rewrites the whole row, name included, because name and reading share one label. LVGL copies the
// text, so the local string may go out of scope.
void heat_row(int row, const char* name, UiHeater heater, double current, double target)
{
    const std::string line = std::string(name) + "   " + ui_reading_pair_text(heater, current, target);
    lv_label_set_text(w.heat_rows[row], line.c_str());
}

} // namespace

// Returns a copy of the handles, so one taken before the create functions have run does not fill
// in later.
UiSelftestWidgets ui_selftest_widgets()
{
    return w;
}

lv_obj_t* ui_selftest_step1_create()
{
    ui_selftest_nozzle_ok = ui_selftest_bed_ok = ui_selftest_shaper_started = 0;
    heater_failed[0] = heater_failed[1] = false;
    lv_obj_t* root = ui_screen_root_create();
    w.steps[0] = root;
    text(root, 15, "第一步-轴移动检测", 73, 22);
    const char* rows[3] = {"1.X轴归零", "2.Y轴归零", "3.Z轴归零"};
    const int ys[3] = {89, 132, 175};
    for (int i = 0; i < 3; ++i) {
        text(root, 14, rows[i], 12, ys[i]);
        w.homing_marks[i] = mark(root, MARK_X, ys[i], true);
    }
    // No confirm button on this step: the homing-done code loads the next screen.
    w.yes[0] = nullptr;
    w.abort[0] = button(root, 395, ABORT_COLOUR, "中止", on_abort);
    lv_obj_add_event_cb(root, on_step1_start, LV_EVENT_SCREEN_LOAD_START, nullptr);
    return root;
}

lv_obj_t* ui_selftest_step2_create()
{
    lv_obj_t* root = ui_screen_root_create();
    w.steps[1] = root;
    text(root, 15, "第二步-断料&风扇检测", 60, 22);
    text(root, 14, "断料模块位置，手动插入和拔出耗材", 24, 119);
    text(root, 14, "信号检测", 24, 164);
    text(root, 14, "是否开启风扇", 24, 252);
    // Visible from the start, as the update function sets its picture on each pass while this step
    // is shown.
    w.sensor_mark = mark(root, 228, 164, false);
    w.yes[1] = button(root, 331, YES_COLOUR, "是", on_step2_next);
    w.abort[1] = button(root, 395, ABORT_COLOUR, "中止", on_abort);
    lv_obj_add_event_cb(root, on_step2_start, LV_EVENT_SCREEN_LOAD_START, nullptr);
    return root;
}

lv_obj_t* ui_selftest_step3_create()
{
    lv_obj_t* root = ui_screen_root_create();
    w.steps[2] = root;
    text(root, 15, "第三步-升温&共振检测", 60, 22);
    const char* rows[5] = {"1.喷嘴升温", "2.热床升温", "3.X轴抖动", "4.Y轴抖动", "5.挤出机是否运动"};
    const int ys[5] = {89, 132, 175, 218, 261};
    for (int i = 0; i < 5; ++i) {
        lv_obj_t* row = text(root, 14, rows[i], 12, ys[i]);
        // The two heater labels are kept because heat_row rewrites them with live temperatures.
        if (i < 2)
            w.heat_rows[i] = row;
        // The fifth row, extruder motion, gets no mark; the user judges it and answers with the
        // button below.
        if (i < 4)
            w.step3_marks[i] = mark(root, MARK_X, ys[i], true);
    }
    w.yes[2] = button(root, 331, YES_COLOUR, "是", on_finish);
    w.abort[2] = button(root, 395, ABORT_COLOUR, "中止", on_abort);
    lv_obj_add_event_cb(root, on_step3_start, LV_EVENT_SCREEN_LOAD_START, nullptr);
    return root;
}

// Choice 0 ends the test. Choice 1 sends the load-start event to the active screen again, which
// repeats that step's start handler without reloading the screen; on the first step this heats and
// homes anew. Other choices change nothing.
void ui_selftest_abort_result(PopupRequest* /*request*/, int choice)
{
    ui_key_beep(nullptr);
    if (choice == 0)
        end_test();
    else if (choice == 1)
        lv_event_send(active(), LV_EVENT_SCREEN_LOAD_START, nullptr);
}

void ui_selftest_update()
{
    lv_obj_t* shown = active();
    if (w.steps[0] == nullptr || (shown != w.steps[0] && shown != w.steps[1] && shown != w.steps[2]))
        return;
    int event;
    if (shown == w.steps[0]) {
        // The active screen is checked again on each turn, because the done code switches to step
        // two; codes queued behind it are then left unread. The local variable still names step
        // one, so the sensor is first read on the next pass.
        while (active() == w.steps[0] && ui_move_queue.get(&event)) {
            if (event == UI_MOVE_HOMING_DONE)
                lv_disp_load_scr(w.steps[1]);
            else if (event >= UI_MOVE_X_FAILED && event <= UI_MOVE_Z_FAILED)
                show_mark(w.homing_marks[event - UI_MOVE_X_FAILED], false);
            else if (event >= UI_MOVE_X_HOMED && event <= UI_MOVE_Z_HOMED)
                show_mark(w.homing_marks[event - UI_MOVE_X_HOMED], true);
        }
    }
    if (shown == w.steps[1])
        lv_img_set_src(w.sensor_mark, gpio_get_value(FILAMENT_SENSOR_PIN) == 1 ? FAIL : PASS);
    // Drained in all three steps, ahead of the step-three check below, since the heaters are on
    // from step one.
    while (ui_preheat_queue.get(&event))
        heater_fault(event);
    if (shown != w.steps[2])
        return;
    // Both flags come from an earlier pass. They are cleared as the measurement starts, and the
    // started flag keeps the check below from setting them again.
    if (ui_selftest_nozzle_ok != 0 && ui_selftest_bed_ok != 0) {
        ui_selftest_nozzle_ok = 0;
        ui_selftest_bed_ok = 0;
        ui_api_send_gcode("SHAPER_CALIBRATE_SCRIPT_ENGINEERING");
        ui_selftest_shaper_started = 1;
    }
    double nozzle = 0, nozzle_target = 0, bed = 0, bed_target = 0;
    ui_printer_api.get_nozzle_temp(&nozzle);
    ui_printer_api.get_nozzle_target(&nozzle_target);
    ui_printer_api.get_bed_temp(&bed);
    ui_printer_api.get_bed_target(&bed_target);
    heat_row(0, "1.喷嘴升温", UiHeater::nozzle, nozzle, nozzle_target);
    heat_row(1, "2.热床升温", UiHeater::bed, bed, bed_target);
    // Targets read 0 on a shut-down printer: no reading passes then.
    if (ui_selftest_shaper_started == 0 && !ui_printer_shut_down()) {
        // Passes from just under two degrees below target: with 175 set, 173.5 passes and 173 does
        // not; for the bed at 40 the limit is 38.
        if (!heater_failed[0] && nozzle > nozzle_target - 2) {
            show_mark(w.step3_marks[0], true);
            ui_selftest_nozzle_ok = 1;
        }
        if (!heater_failed[1] && bed > bed_target - 2) {
            show_mark(w.step3_marks[1], true);
            ui_selftest_bed_ok = 1;
        }
    }
    // Codes 0 and 1 mark X and Y as failed, 5 and 7 as passed; others are dropped.
    while (ui_vibration_queue.get(&event)) {
        switch (event) {
        case 0: show_mark(w.step3_marks[2], false); break;
        case 1: show_mark(w.step3_marks[3], false); break;
        case 5: show_mark(w.step3_marks[2], true); break;
        case 7:
            show_mark(w.step3_marks[3], true);
            // Sent only after Y has passed, so the extruder does not move during the measurement.
            // After a failed Y no load is started.
            ui_api_send_gcode("LOAD_FILAMENT TEMPERATURE=175 SPEED=300");
            break;
        default: break;
        }
    }
}
