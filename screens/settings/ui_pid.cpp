/*
 * Takes a nozzle PID calibration from the confirmed button press to its closing notice. The
 * confirm box's result sends the G-code and opens a wait box; after that, progress arrives as
 * event codes on the host thread, where they are only queued. The UI pass drains the queue and
 * does the widget work, so the listener touches no LVGL object. ui_pid_create comes first, because
 * it creates the queue and registers the listener that fills it.
 */
#include "screens/settings/ui_pid.h"

#include "heaters/pid_calibrate.h"
#include "net/bx_app.h"
#include "platform/log.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_print_guard.h"
#include "screens/ui_services.h"
#include "screens/ui_setup_parts.h"
#include "screens/ui_status_bar_page.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

ScreenQueue ui_pid_queue;

namespace {

constexpr int TEXT_TITLE = 126, TEXT_NOZZLE = 176, TEXT_CONFIRM = 127, TEXT_WAIT = 128, TEXT_DONE = 129;

UiPidWidgets w{};
lv_obj_t* title = nullptr;
lv_obj_t* nozzle_label = nullptr;

// The wait box's result: the calibration no longer holds the printer.
void cloud_free(PopupRequest* /*request*/, int /*choice*/)
{
    bx_app_set_status(1);
}

void done_result(PopupRequest* /*request*/, int choice)
{
    if (choice != 0)
        return;
    ui_key_beep(nullptr);
    ui_status_bar_set_hidden(false);
}

void nozzle_result(PopupRequest* /*request*/, int choice)
{
    if (choice == 0) {
        ui_key_beep(nullptr);
    } else if (choice == 1) {
        ui_key_beep(nullptr);
        // The guard is asked at the confirmation, not when the box opens, so a print begun while
        // the box was up still stops the calibration. Nothing has been changed yet, so returning
        // leaves nothing to undo.
        if (ui_print_guard_refuses())
            return;
        bx_app_set_status(0);
        ui_status_bar_set_hidden(true);
        ui_api_send_gcode("PID_CALIBRATE_NOZZLE");
        ui_popup_show_wait("", ui_text(TEXT_WAIT), cloud_free, &ui_popup_close_slot);
    }
}

void on_back(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        lv_disp_load_scr(ui_main_screen_obj());
}

void on_nozzle(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        ui_popup_show_confirm(ui_text(TEXT_TITLE), ui_text(TEXT_CONFIRM), nozzle_result, "", "");
}

void on_language(int /*unused*/)
{
    lv_label_set_text(title, ui_text(TEXT_TITLE));
    lv_label_set_text(nozzle_label, ui_text(TEXT_NOZZLE));
}

}  // namespace

UiPidWidgets ui_pid_widgets()
{
    return w;
}

lv_obj_t* ui_pid_create()
{
    ui_pid_queue.create(sizeof(int), 128);
    ui_pid_queue.reset();
    w = UiPidWidgets{};
    w.root = ui_screen_root_create();
    title = ui_parts::header(w.root, ui_text(TEXT_TITLE), on_back, &w.back);
    w.nozzle = lv_btn_create(w.root);
    lv_obj_set_size(w.nozzle, 232, 60);
    lv_obj_set_pos(w.nozzle, 20, 254);
    lv_obj_set_style_bg_color(w.nozzle, lv_color_hex(0xFF4D4D4D), 0);
    lv_obj_add_event_cb(w.nozzle, on_nozzle, LV_EVENT_CLICKED, nullptr);
    nozzle_label = ui_parts::label(w.nozzle, 16, 0xFFFFFFFF, ui_text(TEXT_NOZZLE));
    lv_obj_center(nozzle_label);
    // Once for the process, like the other host listeners: it only queues.
    static const bool listening = pid_calibrate_register_listener(ui_pid_on_calibrate_event) >= 0;
    if (!listening)
        LOG_ERROR("ui_pid", "calibration listener table full: its end is not shown\n");
    ui_language_listen(on_language);
    return w.root;
}

void ui_pid_on_calibrate_event(int code)
{
    if (code < 0 || code > 2)
        return;
    if (!ui_pid_queue.put(code))
        LOG_ERROR("ui_pid", "calibration event %d dropped: queue full\n", code);
}

void ui_pid_update()
{
    // Codes that arrive while another screen shows stay queued until this page is active again.
    if (lv_scr_act() != w.root)
        return;
    int code;
    while (ui_pid_queue.get(&code)) {
        // With codes 1 and 2 waiting, one pass takes both: 1 matches no branch and is dropped, 2
        // closes the wait box and opens the notice. The status bar then stays hidden until
        // done_result gets choice 0.
        if (code == 0) {
            ui_status_bar_set_hidden(false);
        } else if (code == 2 && ui_popup_close_slot != nullptr) {
            ui_popup_close_waiting();
            ui_popup_show_notice("", ui_text(TEXT_DONE), done_result);
        }
    }
}
