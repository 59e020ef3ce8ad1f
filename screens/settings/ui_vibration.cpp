/*
 * Takes one resonance calibration from start to finish on a single screen. Loading the screen runs
 * ui_vibration_start, which resets the view and sends the command; the tester then reports through
 * ui_vibration_on_shaper_event, which touches no widget and only queues the code.
 * ui_vibration_update drains that queue and turns codes into widget changes, a fault popup or an
 * unlocked Finish button. ui_vibration_create has to run before the start and update functions,
 * because they use the widgets and queue it sets up.
 */
#include "screens/settings/ui_vibration.h"

#include "net/bx_app.h"
#include "platform/log.h"
#include "resonance/resonance_tester.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_services.h"
#include "screens/ui_setup_parts.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

namespace {

constexpr int TEXT_MESSAGE = 105, TEXT_FINISH = 17, TEXT_HINT_DONE = 206, TEXT_X_FAULT = 184, TEXT_Y_FAULT = 185,
              TEXT_HINT = 179;
constexpr const char* MEASURING = "S:/app/resources/images/94.png";
constexpr const char* X_DONE = "S:/app/resources/images/214.png";

UiVibrationWidgets w{};

// Undoes what code 5 changes: the picture, the message offset (281 back to 272) and the visible
// hint. Both a new start and code 2 use it, so an earlier result does not stay on the page.
void measuring_view()
{
    lv_img_set_src(w.picture, MEASURING);
    lv_obj_align(w.message, LV_ALIGN_TOP_MID, 0, 272);
    lv_obj_add_flag(w.hint, LV_OBJ_FLAG_HIDDEN);
}

// Leaves the page as well as showing the popup. ui_vibration_update checks the active screen only
// before it starts draining, so codes already queued behind the fault are still handled in the
// same call.
void fault(int message)
{
    ui_popup_show_fault("", ui_text(message), nullptr, ui_text(TEXT_HINT), 1);
    lv_disp_load_scr(ui_main_screen_obj());
}

// Tied to the load rather than to creation, so each visit to the page begins a new calibration.
void on_load(lv_event_t* event)
{
    if (lv_event_get_code(event) == LV_EVENT_SCREEN_LOAD_START)
        ui_vibration_start();
}

void on_finish(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        lv_disp_load_scr(ui_main_screen_obj());
}

// LVGL labels keep their own copy of the text, so a language change reaches them only when the
// text is set again.
void on_language(int /*unused*/)
{
    lv_label_set_text(w.message, ui_text(TEXT_MESSAGE));
    lv_label_set_text(w.finish_label, ui_text(TEXT_FINISH));
    lv_label_set_text(w.hint, ui_text(TEXT_HINT_DONE));
}

}  // namespace

UiVibrationWidgets ui_vibration_widgets()
{
    return w;
}

lv_obj_t* ui_vibration_create()
{
    // The queue exists before the listener is registered further down, so a code that arrives
    // straight after registration has a place to go.
    ui_vibration_queue.create(sizeof(int), 128);
    ui_vibration_queue.reset();
    w = UiVibrationWidgets{};
    w.root = ui_screen_root_create();

    w.picture = lv_img_create(w.root);
    lv_img_set_src(w.picture, MEASURING);
    lv_obj_set_size(w.picture, 272, 142);
    lv_obj_set_pos(w.picture, 0, 80);

    w.message = ui_parts::label(w.root, 16, 0xFFFFFFFF, ui_text(TEXT_MESSAGE));
    lv_obj_set_size(w.message, 254, 47);
    lv_label_set_long_mode(w.message, LV_LABEL_LONG_WRAP);
    lv_label_set_recolor(w.message, true);
    lv_obj_set_style_text_align(w.message, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(w.message, LV_ALIGN_TOP_MID, 0, 272);

    w.hint = ui_parts::label(w.root, 15, 0xFF666666, ui_text(TEXT_HINT_DONE));
    lv_obj_set_width(w.hint, 254);
    lv_label_set_long_mode(w.hint, LV_LABEL_LONG_WRAP);
    lv_obj_set_style_text_align(w.hint, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(w.hint, LV_ALIGN_TOP_MID, 0, 342);
    lv_obj_add_flag(w.hint, LV_OBJ_FLAG_HIDDEN);

    w.finish = lv_btn_create(w.root);
    lv_obj_set_size(w.finish, 220, 44);
    lv_obj_align(w.finish, LV_ALIGN_TOP_MID, 0, 416);
    lv_obj_set_style_bg_color(w.finish, lv_color_hex(0xFF424242), 0);
    // Finish starts grey and deaf to taps, although its handler is attached below; code 7 makes it
    // clickable and blue.
    lv_obj_clear_flag(w.finish, LV_OBJ_FLAG_CLICKABLE);
    w.finish_label = ui_parts::label(w.finish, 18, 0xFFFFFFFF, ui_text(TEXT_FINISH));
    lv_label_set_recolor(w.finish_label, true);
    lv_obj_center(w.finish_label);

    lv_obj_add_event_cb(w.root, on_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    lv_obj_add_event_cb(w.finish, on_finish, LV_EVENT_CLICKED, nullptr);
    // The one resonance listener: the guide's vibration page and the
    // self-test wizard's last step take its codes from this page's queue,
    // each while it is shown, so one run's progress is taken once.
    static const bool listening = ResonanceTester::register_callback(ui_vibration_on_shaper_event) >= 0;
    // The static result is computed on the first call only, so building the page again takes no
    // second listener slot.
    if (!listening)
        LOG_ERROR("ui_vibration", "resonance listener table full: calibration progress is not shown\n");
    ui_language_listen(on_language);
    return w.root;
}

// Codes outside 0 to 7 are ignored, so 8 returns without being queued. A full queue drops the code
// and logs it instead of holding up the tester.
int ui_vibration_on_shaper_event(int code)
{
    if (code < 0 || code > 7)
        return 0;
    if (!ui_vibration_queue.put(code))
        LOG_ERROR("ui_vibration", "resonance event %d dropped: queue full\n", code);
    return 0;
}

// The button is locked and the view reset before the command goes out, so progress of the new run
// lands on a fresh page. Status 0 set here lasts until code 7 sets 1.
void ui_vibration_start()
{
    lv_obj_clear_flag(w.finish, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_style_text_color(w.finish_label, lv_color_hex(0xFFFFFFFF), 0);
    lv_obj_set_style_bg_color(w.finish, lv_color_hex(0xFF424242), 0);
    measuring_view();
    ui_api_send_gcode("SHAPER_CALIBRATE_SCRIPT");
    bx_app_set_status(0);
}

void ui_vibration_update()
{
    // Returns without reading the queue, because a code taken here would be lost to the other page
    // that is being shown.
    if (lv_scr_act() != w.root)
        return;
    int code;
    while (ui_vibration_queue.get(&code)) {
        switch (code) {
        case 0:
            ui_popup_close_waiting();
            fault(TEXT_X_FAULT);
            break;
        case 1:
            fault(TEXT_Y_FAULT);
            break;
        case 2:
            measuring_view();
            break;
        case 5:
            lv_img_set_src(w.picture, X_DONE);
            lv_obj_align(w.message, LV_ALIGN_TOP_MID, 0, 281);
            lv_obj_clear_flag(w.hint, LV_OBJ_FLAG_HIDDEN);
            break;
        case 7:
            lv_obj_add_flag(w.finish, LV_OBJ_FLAG_CLICKABLE);
            lv_obj_set_style_text_color(w.finish_label, lv_color_hex(0xFFFFFFFF), 0);
            lv_obj_set_style_bg_color(w.finish, lv_color_hex(0xFF438DFF), 0);
            bx_app_set_status(1);
            break;
        // Codes 3, 4 and 6 end here: they leave the queue without changing the page.
        default:
            break;
        }
    }
}
