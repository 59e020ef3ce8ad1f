// The printing page: progress, elapsed time, targets, fan, speed mode, Z
// offset and filament detection of the running print, with Pause/Resume and
// Stop. Other threads (disk task, cloud client, host listeners) only push
// into the page's three queues; ui_printing_update does everything else.
#include "screens/print/ui_files.h"
#include "screens/ui_widget_kit.h"

#include "screens/popups/ui_entry_screen.h"
#include "screens/popups/ui_keypad.h"
#include "screens/ui_main_screen.h"
#include "screens/popups/ui_popup.h"
#include "screens/popups/ui_popup_dialogs.h"
#include "screens/ui_clamp.h"
#include "screens/ui_print_guard.h"
#include "screens/ui_reading_text.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"

#include "host/printer.h"
#include "jobs/file_explorer.h"
#include "jobs/gcode_preview.h"
#include "jobs/modules.h"
#include "jobs/pause_resume.h"
#include "jobs/print_start_gate.h"
#include "jobs/print_stats.h"
#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/log.h"
#include "platform/qm_bt.h"
#include "platform/qm_disk.h"
#include "ui/ui_printer_api.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

// Widget pointers of the page as last built. ui_printing_create clears and refills the struct, and
// a null screen in it makes ui_printing_prepare_page and ui_printing_update return at once.
UiPrintingWidgets ui_printing;
// How many spaced sensor readings in a row have shown a runout. watch_runout raises it and clears
// it on a good reading or after pausing; ui_printing_prepare_page clears it for a new print.
int ui_runout_count = 0;
// Time, by clock_now, of the last good or last counted reading; the next runout reading counts
// only when ui_runout_interval has passed since then.
double ui_runout_last = 0.0;

namespace {

using ui_kit::show;

// The S: prefix is an LVGL drive letter, so these paths go through LVGL's file system layer and
// not straight to the C library.
constexpr const char* IMG = "S:/app/resources/images/";
constexpr int FILAMENT_SENSOR_PIN = 135;

// Holds small event codes: 0 and 1 disk changes, 2 pause, 3 resume, 4 stop, 5 and 6 a file event
// for the USB or the local list. The producers at the end of the file and the switch in
// drain_actions must agree on them.
ScreenQueue action_queue;
// Print states in the order they were reported, so a quick end and restart are both seen by
// drain_states.
ScreenQueue state_queue;
// Pause, resume, cancel and filament change acknowledgements, codes 0 to 7, read by take_ack at
// one per pass.
ScreenQueue ack_queue;

double system_now()
{
    return static_cast<double>(std::time(nullptr));
}

// Returns 1 for a runout and 0 otherwise. A nonzero gpio_exists is taken as the pin not being
// available yet: it is exported as an input and tested again, and if it still is not there the
// answer is 0, so a machine without the pin never reports a runout.
int gpio_sensor()
{
    if (gpio_exists(FILAMENT_SENSOR_PIN) != 0) {
        gpio_export(FILAMENT_SENSOR_PIN);
        gpio_set_direction(FILAMENT_SENSOR_PIN, 0);
    }
    if (gpio_exists(FILAMENT_SENSOR_PIN) != 0)
        return 0;
    return gpio_get_value(FILAMENT_SENSOR_PIN) == 1 ? 1 : 0;
}

// The clock and the sensor are called through pointers so that ui_printing_set_clock and
// ui_printing_set_sensor can replace them. Neither is ever null, because both setters put the
// default back when given null.
double (*clock_now)() = system_now;
int (*sensor_read)() = gpio_sensor;

void set_image(lv_obj_t* img, const char* name)
{
    // The temporary path may die after this call, since LVGL keeps its own copy of a file path
    // given as an image source.
    lv_img_set_src(img, (std::string(IMG) + name).c_str());
}

lv_obj_t* label(lv_obj_t* parent, int size, uint32_t colour, const char* text)
{
    lv_obj_t* l = lv_label_create(parent);
    lv_label_set_text(l, text);
    // Without a font of this size the label keeps the one it inherits.
    if (ui_font(size) != nullptr)
        lv_obj_set_style_text_font(l, ui_font(size), 0);
    lv_obj_set_style_text_color(l, lv_color_hex(colour), 0);
    return l;
}

// The resume paths ask this first, so no RESUME goes out while detection is on and the sensor
// reports no filament. With detection off the sensor is not even read.
bool runout()
{
    return ui_filament_detect_enabled == 1 && ui_printing_sensor_runout() == 1;
}

// Pause and Resume sit on the same spot, so exactly one may be visible. The choice is also state:
// watch_runout reads a hidden Pause button as a print that is already paused and stops checking,
// so every pause and resume must come through here.
void show_resume(bool resume)
{
    show(ui_printing.resume_button, resume);
    show(ui_printing.pause_button, !resume);
}

// What the page's wait box waits on: the end of a pause, a resume or a stop.
enum class Awaited { nothing, pause, resume, stop };
// Set with each wait box that post_wait opens and cleared when the wait or the print is over. One
// value is enough because a new wait replaces the old one.
Awaited awaited = Awaited::nothing;

void post_wait(int text, Awaited what)
{
    // The tie has to be alive while the box is opened; it marks the box so that
    // ui_popup_dismiss_tied can later close it without touching other boxes.
    UiPopupTie tie(UI_POPUP_TIED_PRINT_WAIT);
    ui_popup_show_wait(nullptr, ui_text(text), nullptr, &ui_popup_close_slot);
    awaited = what;
}

// Whether the print's state says that what the wait box waits on is over:
// done, refused (a pause of a print already paused or no longer running, a
// resume of a print not paused) or made moot by the print's end. Its
// acknowledgement may never come then.
bool awaited_over(Awaited what, int state)
{
    switch (what) {
    case Awaited::pause:
        // PRINTING still counts as waiting because the command has only been queued when the box
        // opens. A pause sent to a print that is already paused is over at once, so its box closes
        // in the same pass.
        return state != PRINT_STATE_PRINTING && state != PRINT_STATE_PAUSING;
    case Awaited::resume:
        return state != PRINT_STATE_PAUSED && state != PRINT_STATE_RESUMING;
    case Awaited::stop:
        return !print_state_holds_printer(state);
    case Awaited::nothing:
        break;
    }
    return false;
}

// Covers the case where no acknowledgement arrives: every pass compares the live print state with
// what is awaited. After a normal acknowledgement the box is already gone and this mainly resets
// awaited.
void close_wait_when_over()
{
    if (awaited == Awaited::nothing || !awaited_over(awaited, static_cast<int>(print_stats_get_state())))
        return;
    awaited = Awaited::nothing;
    ui_popup_dismiss_tied(UI_POPUP_TIED_PRINT_WAIT);
}

// Shared by the confirmed tap and the remote request. Resume is shown right away, before the host
// has paused, which also stops watch_runout from sending a second PAUSE.
void pause_print()
{
    post_wait(103, Awaited::pause);
    ui_api_send_gcode("PAUSE");
    show_resume(true);
}

// Leaves the page at once and does not wait for the cancel to finish; the wait box stays up over
// the main screen until the acknowledgement or the state closes it. Clearing ui_print_started here
// stops the progress and runout steps from the next check on.
void stop_print()
{
    post_wait(104, Awaited::stop);
    ui_api_send_gcode_urgent("CANCEL_PRINT");
    ui_files_show_browser();
    lv_disp_load_scr(ui_main_screen_obj());
    show_resume(false);
    ui_print_started = 0;
}

// A confirm answered after its print ended (the end and the tap crossed in
// one pass) acts on nothing: no pause or cancel of an ended print, or of the
// print that followed it.
void pause_result(PopupRequest*, int choice)
{
    // Choice 1 is the confirming answer; anything else leaves the print alone.
    if (choice != 1)
        return;
    ui_key_beep(nullptr);
    if (print_stats_get_state() != PRINT_STATE_PRINTING) {
        LOG_INFO("ui_printing", "pause confirmed with no print printing: nothing paused\n");
        return;
    }
    pause_print();
}

void stop_result(PopupRequest*, int choice)
{
    if (choice != 1)
        return;
    ui_key_beep(nullptr);
    // Wider than the pause check, which wants PRINTING exactly: a paused print must still be
    // stoppable.
    if (!ui_print_busy()) {
        LOG_INFO("ui_printing", "stop confirmed with no print running: nothing cancelled\n");
        return;
    }
    stop_print();
}

// Lets complete_result leave a running self test on screen. The null test on the active screen
// keeps a lookup that finds no screen from matching.
bool self_test_shown()
{
    lv_obj_t* active = lv_scr_act();
    for (const char* name : {"selftest_step1", "selftest_step2", "selftest_step3"})
        if (active != nullptr && active == ui_screen_named(name))
            return true;
    return false;
}

// Back to the start panel, unless a print runs (a box of an ended print
// closed over the next print's page leaves that page where it is).
void complete_result(PopupRequest*, int choice)
{
    ui_key_beep(nullptr);
    // Choice 0 is the answer that leads back to the start panel.
    if (choice != 0 || self_test_shown() || ui_print_busy())
        return;
    ui_files_show_start_panel();
    lv_disp_load_scr(ui_main_screen_obj());
}

// The file the print that just ended printed, as the host's print record
// names it: the file list's selection may have moved on since (a preview
// opened during the print).
std::string printed_file_name()
{
    PrintStats* stats = find_print_stats(*get_printer());
    // An empty name stands for a host without a print record.
    return stats != nullptr ? std::string(stats->get_status(monotonic_seconds()).filename) : std::string();
}

// A print that ended in error says why, in the short fault box: its file ran
// with lines the machine could not do, or it could not be read. A shutdown
// has a box of its own (ui_shutdown_notice.h) and shows none here.
void show_print_error()
{
    Printer* printer = get_printer();
    PrintStats* stats = find_print_stats(*printer);
    if (stats == nullptr || printer->shutdown_pending_or_entered())
        return;
    const std::string message = stats->get_status(monotonic_seconds()).message;
    // A leftover wait box would otherwise compete with the fault box, so it goes first. The tie
    // that follows lets the next print's start remove the fault box.
    ui_popup_close_waiting();
    UiPopupTie tie(UI_POPUP_TIED_PRINT_END);
    ui_popup_show_fault("", message.c_str(), complete_result, "", 1);
}

void pressed_images(lv_event_t* e, const char* normal, const char* pressed)
{
    // Needs a handler registered for all events, as image_button does; with a click-only handler
    // the pictures would never change.
    lv_event_code_t code = lv_event_get_code(e);
    if (code == LV_EVENT_PRESSED)
        set_image(lv_event_get_target(e), pressed);
    else if (code == LV_EVENT_RELEASED)
        set_image(lv_event_get_target(e), normal);
}

// Filters the event and gives the key sound in one step, so a handler calls it once and returns on
// false.
bool clicked(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_CLICKED)
        return false;
    ui_key_beep(e);
    return true;
}

// A box the page's buttons open for the running print.
template <typename Post>
void post_control(Post post)
{
    UiPopupTie tie(UI_POPUP_TIED_PRINT_CONTROL);
    post();
}

void open_keypad(int field, double target)
{
    // The keypad works in whole degrees and the fraction is cut, so a target of 59.9 opens as 59.
    // The entry comes back later through ui_keypad_result and is picked up by take_keypad_result.
    ui_keypad_open(field, static_cast<int>(target), ui_printing.screen);
}

// Hands the value label back through value so the update can rewrite its text; the button itself
// is returned. The callback gets click events only.
lv_obj_t* value_button(int x, int y, const char* icon, const char* text, lv_obj_t** value, lv_event_cb_t cb)
{
    lv_obj_t* button = lv_btn_create(ui_printing.screen);
    lv_obj_set_pos(button, x, y);
    lv_obj_set_size(button, 114, 40);
    lv_obj_set_style_bg_color(button, lv_color_hex(0xFF2B2B2B), 0);
    // The icon and the value share the 114 pixels: no padding between them.
    lv_obj_set_style_pad_all(button, 0, 0);
    lv_obj_t* img = lv_img_create(button);
    set_image(img, icon);
    lv_obj_align(img, LV_ALIGN_LEFT_MID, 6, 0);
    *value = label(button, 14, 0xFFFFFFFF, text);
    lv_obj_align(*value, LV_ALIGN_RIGHT_MID, -6, 0);
    lv_obj_add_event_cb(button, cb, LV_EVENT_CLICKED, nullptr);
    return button;
}

lv_obj_t* image_button(int x, int y, const char* picture, lv_event_cb_t cb)
{
    lv_obj_t* img = lv_img_create(ui_printing.screen);
    lv_obj_set_pos(img, x, y);
    lv_obj_set_size(img, 114, 48);
    set_image(img, picture);
    // LVGL images ignore touches until this flag is set.
    lv_obj_add_flag(img, LV_OBJ_FLAG_CLICKABLE);
    // All events are needed because the callbacks swap pictures on press and release and act on
    // the click, which they pick out with clicked.
    lv_obj_add_event_cb(img, cb, LV_EVENT_ALL, nullptr);
    return img;
}

// After a delete the explorer reported: the history is checked again and,
// unless a print runs, the list is shown. A running print keeps its page
// (Pause and Stop stay at hand) and no tab change sends an extrusion mode
// line between the file's lines.
void show_list(int files_tab)
{
    ui_files_refresh_history();
    if (ui_print_started.load() != 0 || ui_busy_page_active())
        return;
    if (ui_main_screen != nullptr)
        lv_tabview_set_act(ui_main_screen, UI_MAIN_TAB_PRINT, LV_ANIM_ON);
    if (ui_files.browser != nullptr) {
        lv_tabview_set_act(ui_files.browser, static_cast<uint32_t>(files_tab), LV_ANIM_ON);
        // Sent by hand so that the handlers of the tab view run now, even if the wanted tab was
        // already the active one.
        lv_event_send(ui_files.browser, LV_EVENT_VALUE_CHANGED, nullptr);
    }
    if (ui_main_screen != nullptr)
        lv_event_send(ui_main_screen, LV_EVENT_VALUE_CHANGED, nullptr);
    ui_files_show_browser();
}

// Step 1 of the update; false when a runout at the cloud's resume ends the pass.
bool drain_actions()
{
    int event;
    // Empties the queue in one pass, in order of arrival, unless a refused resume returns early;
    // the codes behind it then wait for the next call.
    while (action_queue.get(&event)) {
        switch (event) {
        case 0:
        case 1:
            ui_files_refresh_usb();
            ui_files_refresh_history();
            break;
        case 2:
            // Must come before pause_print, which opens the wait box: the other way round this
            // call would close that box as well. The resume and stop cases keep the same order.
            // Remote requests ask for no confirmation.
            ui_popup_dismiss_all();
            pause_print();
            break;
        case 3:
            if (runout()) {
                ui_popup_show_ok(ui_text(136), ui_text(137), nullptr);
                // The false makes ui_printing_update skip its remaining steps for this pass.
                return false;
            }
            ui_popup_dismiss_all();
            post_wait(125, Awaited::resume);
            ui_api_send_gcode("RESUME");
            show_resume(false);
            break;
        case 4:
            ui_popup_dismiss_all();
            stop_print();
            break;
        case 5:
            ui_files_refresh_usb();
            // ui_files_refresh_usb or ui_files_refresh_local_page has to run before show_list, so
            // that the tab opens on the current files.
            show_list(UI_FILES_TAB_USB);
            break;
        case 6:
            ui_files_refresh_local_page();
            show_list(UI_FILES_TAB_LOCAL);
            break;
        default:
            break;
        }
    }
    return true;
}

// A print's boxes live as long as it: its confirms, value boxes and wait
// boxes go with its end, and the boxes that told how earlier prints ended
// never cover a running print's buttons.
void drain_states()
{
    int state;
    while (state_queue.get(&state)) {
        // Runs before the end box is opened below, so only boxes of the ended print go. Forgetting
        // the awaited step here keeps close_wait_when_over from acting on a later print's state.
        if (state == PRINT_STATE_COMPLETE || state == PRINT_STATE_CANCELLED || state == PRINT_STATE_ERROR) {
            ui_popup_dismiss_tied(UI_POPUP_TIED_PRINT_CONTROL | UI_POPUP_TIED_PRINT_WAIT);
            awaited = Awaited::nothing;
        }
        if (state == PRINT_STATE_PRINTING) {
            // If COMPLETE and PRINTING are both queued, the first opens the end box and the second
            // removes it in the same pass, and the new print's page is left free.
            ui_popup_dismiss_tied(UI_POPUP_TIED_PRINT_END);
            qm_bt_enable(0);
            ui_print_started = 1;
        } else if (state == PRINT_STATE_COMPLETE) {
            ui_print_started = 0;
            // Set directly because show_progress does nothing once ui_print_started is 0, so the
            // last figure could stay below 100.
            lv_label_set_text(ui_printing.progress, "100%");
            UiPopupTie tie(UI_POPUP_TIED_PRINT_END);
            // The elapsed time is taken from the label, which still holds the last value
            // show_progress wrote.
            ui_popup_show_print_complete(ui_text(109), lv_label_get_text(ui_printing.time), complete_result,
                                         printed_file_name().c_str());
        } else if (state == PRINT_STATE_ERROR) {
            ui_print_started = 0;
            show_print_error();
        }
    }
}

// ui_keypad_result_field works as a one-entry mailbox shared with other users of the keypad. Only
// the two fields of this page are taken, and resetting the field makes each entry go to the
// printer once. The entry is limited with 45 and the bed maximum, or 185 and the nozzle maximum,
// from the settings.
void take_keypad_result()
{
    if (ui_keypad_result_field == UI_KEYPAD_FIELD_PRINT_BED) {
        int degrees = ui_clamp_int(ui_keypad_result, ui_settings.ui_bed_target_max, 45);
        ui_printer_api.set_bed_target(&degrees);
        ui_keypad_result_field = UI_KEYPAD_FIELD_NONE;
    } else if (ui_keypad_result_field == UI_KEYPAD_FIELD_PRINT_NOZZLE) {
        int degrees = ui_clamp_int(ui_keypad_result, ui_settings.ui_nozzle_target_max, 185);
        ui_printer_api.set_nozzle_target(&degrees);
        ui_keypad_result_field = UI_KEYPAD_FIELD_NONE;
    }
}

void take_ack()
{
    int ack;
    if (!ack_queue.get(&ack))
        return;
    // Indexed by acknowledgement code: the odd codes report that something finished and close the
    // wait box. Codes 0, 2 and 4 have no text and are dropped, and 6 is handled below.
    static const char* const done[8] = {nullptr, "pause done !!!", nullptr, "resume done !!!",
                                        nullptr, "cancel done !!!", nullptr, "change filament done!!!"};
    if (ack >= 0 && ack < 8 && done[ack] != nullptr) {
        std::printf("%s\n", done[ack]);
        ui_popup_close_waiting();
    } else if (ack == 6) {
        // A filament change has begun: it shows a wait box as a pause does, and the finishing code
        // 7 closes it. This box is opened without post_wait, so awaited is not set for it.
        std::printf("change filament !!!\n");
        UiPopupTie tie(UI_POPUP_TIED_PRINT_WAIT);
        ui_popup_show_wait(nullptr, ui_text(103), nullptr, &ui_popup_close_slot);
        show_resume(true);
    }
}

void show_values()
{
    double bed = 0, bed_target = 0, nozzle = 0, nozzle_target = 0;
    int fan = 0;
    // One pointer stands for the whole group of getters. Before they are filled in, the labels
    // show zeros.
    if (ui_printer_api.get_bed_temp != nullptr) {
        ui_printer_api.get_bed_temp(&bed);
        ui_printer_api.get_bed_target(&bed_target);
        ui_printer_api.get_nozzle_temp(&nozzle);
        ui_printer_api.get_nozzle_target(&nozzle_target);
        ui_printer_api.get_fan_percent(&fan);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d%%", fan);
    lv_label_set_text(ui_printing.fan_value, text);
    lv_label_set_text(ui_printing.bed_value, ui_reading_pair_text(UiHeater::bed, bed, bed_target).c_str());
    lv_label_set_text(ui_printing.nozzle_value, ui_reading_pair_text(UiHeater::nozzle, nozzle, nozzle_target).c_str());
    const int names[3] = {46, 47, 48};
    // Any other mode keeps the text already shown, and the check keeps the index inside names.
    if (ui_speed_mode >= 0 && ui_speed_mode < 3)
        lv_label_set_text(ui_printing.speed_value, ui_text(names[ui_speed_mode]));
}

void show_progress()
{
    if (ui_print_started != 1 || ui_printer_api.get_file_position == nullptr)
        return;
    int position = 0;
    int size = 0;
    ui_printer_api.get_file_position(&position);
    ui_printer_api.get_file_size(&size);
    // Also guards the division below against a size of zero. Until the first byte is read the page
    // shows a fresh print.
    if (position < 1 || size <= 0) {
        lv_label_set_text(ui_printing.progress, "0.00%");
        lv_bar_set_value(ui_printing.bar, 0, LV_ANIM_OFF);
        lv_label_set_text(ui_printing.time, "0h0m0s");
        return;
    }
    // With position 250000 of 1000000 the ratio is 0.25, the bar gets 250 of its 1000 steps and
    // the label reads 25.00%.
    double ratio = static_cast<double>(position) / static_cast<double>(size);
    lv_bar_set_value(ui_printing.bar, static_cast<int32_t>(std::min(ratio * 1000.0, 1000.0)), LV_ANIM_ON);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f%s", ratio * 100.0, "%");
    lv_label_set_text(ui_printing.progress, text);
    double seconds = 0;
    ui_printer_api.get_print_duration(&seconds);
    long t = static_cast<long>(seconds);
    // 3725 seconds give 3725 / 3600 = 1 hour, 125 / 60 = 2 minutes and 5 seconds, shown as 1h2m5s.
    std::snprintf(text, sizeof text, "%ldh%ldm%lds", t / 3600, (t % 3600) / 60, t % 60);
    lv_label_set_text(ui_printing.time, text);
}

// Pauses only after several runout readings spaced by the interval, so a single false reading does
// not stop a print. With 3 checks, an interval of 5 and the last good reading at 100, readings at
// 106, 112 and 118 count 1, 2 and 3, and the third sends PAUSE. A good reading in between starts
// the count again.
void watch_runout()
{
    if (ui_print_started != 1 || lv_obj_has_flag(ui_printing.pause_button, LV_OBJ_FLAG_HIDDEN))
        return;
    double now = clock_now();
    if (ui_filament_detect_enabled != 1)
        return;
    if (ui_printing_sensor_runout() != 1) {
        ui_runout_count = 0;
        ui_runout_last = now;
        return;
    }
    int checks = ui_settings.ui_runout_checks;
    // With ui_runout_checks at 0 or less this is never true and the sensor never pauses a print.
    if (ui_runout_count < checks && now - ui_runout_last > ui_settings.ui_runout_interval) {
        ui_runout_last = now;
        if (++ui_runout_count >= checks) {
            // Cleared so that the check starts from nothing after the print is resumed.
            ui_runout_count = 0;
            ui_api_send_gcode("PAUSE");
            show_resume(true);
            ui_popup_show_ok(ui_text(136), ui_text(137), nullptr);
        }
    }
}

void on_pause(lv_event_t* e)
{
    pressed_images(e, "62.png", "63.png");
    if (!clicked(e))
        return;
    // Only the question is opened here; pause_result checks the print state again when it is
    // answered.
    post_control([] { ui_popup_show_pause_confirm(ui_text(39), ui_text(36), pause_result); });
}

void on_resume(lv_event_t* e)
{
    // During a runout the button does not change its picture, as the tap will be refused.
    if (!runout())
        pressed_images(e, "59.png", "60.png");
    if (!clicked(e))
        return;
    if (runout()) {
        ui_popup_show_ok(ui_text(136), ui_text(137), nullptr);
        return;
    }
    post_wait(125, Awaited::resume);
    ui_api_send_gcode("RESUME");
    // The page keeps the offset with its sign turned: ui_printing_prepare_page stores a host
    // offset of 0.1 as -0.1, and turning it again here sends 0.1 back.
    double offset = -ui_printing_z_offset;
    if (ui_printer_api.set_z_offset != nullptr)
        ui_printer_api.set_z_offset(&offset);
    show_resume(false);
}

void on_stop(lv_event_t* e)
{
    pressed_images(e, "65.png", "66.png");
    if (!clicked(e))
        return;
    post_control([] { ui_popup_show_stop_confirm(ui_text(41), ui_text(42), stop_result); });
}

} // namespace

void ui_printing_set_clock(double (*now)())
{
    clock_now = now != nullptr ? now : system_now;
}

void ui_printing_set_sensor(int (*read)())
{
    sensor_read = read != nullptr ? read : gpio_sensor;
}

// The raw reading, 1 for a runout, whether or not detection is enabled.
int ui_printing_sensor_runout()
{
    return sensor_read();
}

// Builds the widgets on the screen named "printing" and does nothing without it. It may run again
// when the screens are rebuilt: the widgets are made anew, while the host and platform listeners
// are registered just once.
void ui_printing_create()
{
    lv_obj_t* screen = ui_screen_named("printing");
    if (screen == nullptr)
        return;
    ui_printing = UiPrintingWidgets{};
    ui_printing.screen = screen;
    action_queue.create(sizeof(int), 64);
    state_queue.create(sizeof(int), 64);
    ack_queue.create(sizeof(int), 64);
    // Drops events queued before this build, so the new page does not act on old requests.
    action_queue.reset();
    state_queue.reset();
    ack_queue.reset();

    ui_printing.name = label(screen, 16, 0xFFFFFFFF, "");
    lv_obj_set_size(ui_printing.name, 172, 20);
    lv_label_set_long_mode(ui_printing.name, LV_LABEL_LONG_DOT);
    lv_obj_set_style_text_align(ui_printing.name, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(ui_printing.name, LV_ALIGN_TOP_MID, 0, 32);
    lv_obj_t* plate = lv_img_create(screen);
    lv_obj_set_pos(plate, 21, 146);
    lv_obj_set_size(plate, 230, 48);
    set_image(plate, "50.png");
    lv_obj_t* frame = lv_obj_create(screen);
    lv_obj_set_size(frame, 230, 110);
    lv_obj_align(frame, LV_ALIGN_TOP_MID, 0, 60);
    lv_obj_set_style_bg_opa(frame, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(frame, 0, 0);
    lv_obj_set_style_pad_all(frame, 0, 0);
    lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
    ui_printing.thumbnail = lv_img_create(frame);
    set_image(ui_printing.thumbnail, "90.png");
    lv_obj_center(ui_printing.thumbnail);

    ui_printing.bar = lv_bar_create(screen);
    lv_obj_set_pos(ui_printing.bar, 20, 200);
    lv_obj_set_size(ui_printing.bar, 232, 10);
    // A thousand steps give the bar a resolution of a tenth of a percent.
    lv_bar_set_range(ui_printing.bar, 0, 1000);
    lv_obj_set_style_radius(ui_printing.bar, 6, 0);
    lv_obj_set_style_radius(ui_printing.bar, 6, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(ui_printing.bar, lv_color_hex(0xFF4D4D4D), 0);
    lv_obj_set_style_anim_time(ui_printing.bar, 5000, LV_PART_INDICATOR);
    lv_obj_t* progress_icon = lv_img_create(screen);
    lv_obj_set_pos(progress_icon, 43, 216);
    set_image(progress_icon, "77.png");
    ui_printing.progress = label(screen, 14, 0xFFFFFFFF, "0%");
    lv_obj_align_to(ui_printing.progress, progress_icon, LV_ALIGN_OUT_RIGHT_MID, 4, 0);
    lv_obj_t* time_icon = lv_img_create(screen);
    lv_obj_set_pos(time_icon, 142, 216);
    set_image(time_icon, "76.png");
    ui_printing.time = label(screen, 14, 0xFFFFFFFF, "0h0m0s");
    lv_obj_align_to(ui_printing.time, time_icon, LV_ALIGN_OUT_RIGHT_MID, 4, 0);

    ui_printing.bed_button = value_button(16, 250, "53.png", "0/0", &ui_printing.bed_value, [](lv_event_t* e) {
        if (!clicked(e))
            return;
        double target = 0;
        if (ui_printer_api.get_bed_target != nullptr)
            ui_printer_api.get_bed_target(&target);
        open_keypad(UI_KEYPAD_FIELD_PRINT_BED, target);
    });
    ui_printing.nozzle_button = value_button(142, 250, "54.png", "0/0", &ui_printing.nozzle_value, [](lv_event_t* e) {
        if (!clicked(e))
            return;
        double target = 0;
        if (ui_printer_api.get_nozzle_target != nullptr)
            ui_printer_api.get_nozzle_target(&target);
        open_keypad(UI_KEYPAD_FIELD_PRINT_NOZZLE, target);
    });
    ui_printing.speed_button = value_button(16, 302, "55.png", "", &ui_printing.speed_value, [](lv_event_t* e) {
        if (clicked(e))
            post_control([] { ui_popup_show_speed_mode(ui_text(90), nullptr); });
    });
    ui_printing.z_button = value_button(142, 302, "56.png", "Z Offset", &ui_printing.z_value, [](lv_event_t* e) {
        if (clicked(e))
            post_control([] { ui_popup_show_z_offset(ui_text(110), nullptr); });
    });
    ui_printing.fan_button = value_button(16, 354, "225.png", "100%", &ui_printing.fan_value, [](lv_event_t* e) {
        if (clicked(e))
            post_control([] { ui_popup_show_fan(nullptr, nullptr, nullptr); });
    });
    ui_printing.filament_button =
        value_button(142, 354, "226.png", "", &ui_printing.filament_value, [](lv_event_t* e) {
            if (clicked(e))
                post_control([] { ui_popup_show_filament_detect(nullptr, nullptr, nullptr); });
        });
    ui_printing.pause_button = image_button(16, 416, "62.png", on_pause);
    ui_printing.resume_button = image_button(16, 416, "59.png", on_resume);
    ui_printing.stop_button = image_button(142, 416, "65.png", on_stop);
    show_resume(false);

    ui_language_listen([](int) { lv_label_set_text(ui_printing.filament_value, ui_text(164)); });
    lv_label_set_text(ui_printing.filament_value, ui_text(164));

    // The host's and platform's listeners stay for the process: the
    // queues they push into outlive every rebuild of the screens.
    static bool registered = false;
    if (!registered) {
        registered = true;
        qm_disk_register_callback(ui_printing_on_disk_event, nullptr);
        // The state passed to the listener is ignored; ui_printing_on_print_state reads the
        // current one itself.
        PrintStats::register_callback([](int) { ui_printing_on_print_state(nullptr, nullptr); });
        explorer_add_listener(ui_printing_on_file_event, nullptr);
        PauseResume::register_callback(ui_printing_on_pause_event);
    }
}

// Brings the page to the start of a print: name and preview of the file, zeroed progress, normal
// speed, the host's Z offset and a fresh runout count.
void ui_printing_prepare_page()
{
    if (ui_printing.screen == nullptr)
        return;
    lv_label_set_text(ui_printing.name, explorer_get_file_name());
    lv_obj_align(ui_printing.name, LV_ALIGN_TOP_MID, 0, 32);
    if (fileprop.thumbnails_size > 0 && fileprop.thumbnails_x > 0 && fileprop.thumbnails_y > 0) {
        lv_img_set_src(ui_printing.thumbnail, (std::string("S:") + GCODE_THUMBNAIL_FILE).c_str());
        // LVGL counts zoom in 256ths, so 256 is full size. The smaller ratio makes the whole
        // picture fit 230 by 110: a 300 by 300 thumbnail gives 256 * 110 / 300 = 93.9, cut to 93.
        // The cap below keeps tiny pictures within the 16-bit zoom value.
        double zoom = 256.0 * std::min(230.0 / fileprop.thumbnails_x, 110.0 / fileprop.thumbnails_y);
        lv_img_set_zoom(ui_printing.thumbnail, static_cast<uint16_t>(std::min(zoom, 65535.0)));
    } else {
        set_image(ui_printing.thumbnail, "90.png");
        // The zoom of the previous file's thumbnail would otherwise stay on the placeholder.
        lv_img_set_zoom(ui_printing.thumbnail, 256);
    }
    lv_obj_center(ui_printing.thumbnail);
    show_resume(false);
    lv_label_set_text(ui_printing.time, "0h0m0s");
    lv_label_set_text(ui_printing.progress, "0.00%");
    lv_bar_set_value(ui_printing.bar, 0, LV_ANIM_OFF);
    // Mode 1 is the middle of the three names in show_values and goes with the factor of 100
    // percent sent below, so label, dialog choice and printer agree.
    ui_popup_speed_choice = 1;
    ui_speed_mode = 1;
    int percent = 100;
    if (ui_printer_api.set_speed_factor != nullptr)
        ui_printer_api.set_speed_factor(&percent);
    double offset = 0;
    if (ui_printer_api.get_z_offset != nullptr)
        ui_printer_api.get_z_offset(&offset);
    ui_printing_z_offset = -offset;
    ui_runout_count = 0;
    // Starting the interval now means the first runout reading can count only after a full
    // interval of the new print.
    ui_runout_last = clock_now();
}

// One pass of the page, and the order matters. Requests come first since they may open wait boxes,
// then states, which may close them. The acknowledgement is taken before close_wait_when_over,
// which handles what it left. The values are drawn last, from the outcome of all this.
void ui_printing_update()
{
    if (ui_printing.screen == nullptr)
        return;
    if (!drain_actions())
        return;
    drain_states();
    take_keypad_result();
    take_ack();
    close_wait_when_over();
    show_values();
    show_progress();
    watch_runout();
}

void ui_printing_request_pause()
{
    action_queue.put(2);
}

void ui_printing_request_resume()
{
    action_queue.put(3);
}

void ui_printing_request_stop()
{
    action_queue.put(4);
}

void ui_printing_on_disk_event(void* event, void*)
{
    if (event == nullptr)
        return;
    int kind = *static_cast<int*>(event);
    // Other kinds are dropped here, because higher numbers mean pause, resume and so on in the
    // shared queue.
    if (kind == 0 || kind == 1)
        action_queue.put(kind);
}

void ui_printing_on_file_event(void* event, void*)
{
    if (event == nullptr)
        return;
    // Event 0 selects the USB list and any other value the local one.
    action_queue.put(*static_cast<int*>(event) == 0 ? 5 : 6);
}

void ui_printing_on_print_state(void*, void*)
{
    ui_printing_state_changed(static_cast<int>(print_stats_get_state()));
}

void ui_printing_state_changed(int state)
{
    // States outside 0 to 5 never reach the queue.
    if (state >= 0 && state <= 5)
        state_queue.put(state);
}

void ui_printing_on_pause_event(int event)
{
    // The same range as the table in take_ack.
    if (event >= 0 && event <= 7)
        ack_queue.put(event);
}
