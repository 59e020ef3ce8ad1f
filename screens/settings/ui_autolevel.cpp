/*
 * Runs a levelling pass from a screen and turns probe faults into popups. Loading the page resets
 * its three rows, queues "G29" and locks the finish button; after that ui_autolevel_update() asks
 * ui_level_progress() how far the run has come and repaints the rows. Faults take another path:
 * the probe listener runs on the host thread, so it touches no widget and puts an event number in
 * ui_autolevel_queue, which the update drains on the UI side. ui_autolevel_create() has to run
 * first, as it builds the widgets and creates the queue.
 */
#include "screens/settings/ui_autolevel.h"

#include "net/bx_app.h"
#include "platform/log.h"
#include "probing/auto_leveling.h"
#include "probing/probe_listeners.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_level_progress.h"
#include "screens/ui_services.h"
#include "screens/ui_setup_parts.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

#include <cstdio>

ScreenQueue ui_autolevel_queue;
// Becomes 1 once bx_app_set_status(1) has gone out for a finished run, so a later pass does not
// send it again; step 0 of a run arms it anew.
uint8_t ui_autolevel_free_reported = 0;
const char* (*ui_autolevel_state_name)() = auto_leveling_get_state_name;
const char* (*ui_autolevel_prev_state_name)() = auto_leveling_get_prev_state_name;

namespace {

constexpr int TEXT_TITLE = 70, TEXT_FINISH = 17, TEXT_FAILED = 121, TEXT_MESH_FAULT = 186, TEXT_HINT = 179,
              TEXT_MODULE_FAULT = 209;
// Kept as text numbers rather than strings, so that a language change can look the words up again.
constexpr int ROW_TEXTS[3][2] = {{74, 75}, {76, 77}, {78, 79}};
constexpr lv_coord_t MARKER_Y[3] = {149, 211, 273};
constexpr uint32_t GREY = 0xFF999999, WHITE = 0xFFFFFFFF, BLUE = 0xFF438DFF, DARK = 0xFF424242,
                   FINISH_GREY = 0xFF8F8F8F;
constexpr const char* INCOMPLETE = "S:/app/resources/images/common_incomplete.png";
constexpr const char* AFOOT = "S:/app/resources/images/common_afoot.png";
constexpr const char* COMPLETE = "S:/app/resources/images/common_complete.png";

enum Mark { NOT_STARTED, IN_PROGRESS, DONE };

UiAutolevelWidgets w{};
// The run this page started (loading it starts one).
UiLevelRun run;
lv_obj_t* title = nullptr;

// Picture, position and number change together. The in-progress picture sits 5 pixels further left
// (x 30 instead of 35), and the number, a child of the picture, is shown on a step that has not
// started and hidden otherwise.
void mark(int step, Mark state)
{
    const char* picture = state == NOT_STARTED ? INCOMPLETE : state == IN_PROGRESS ? AFOOT : COMPLETE;
    lv_img_set_src(w.markers[step], picture);
    lv_obj_set_pos(w.markers[step], state == IN_PROGRESS ? 30 : 35, MARKER_Y[step]);
    if (state == NOT_STARTED)
        lv_obj_clear_flag(w.numbers[step], LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_add_flag(w.numbers[step], LV_OBJ_FLAG_HIDDEN);
}

void row_colour(int step, uint32_t colour)
{
    for (lv_obj_t* label : w.labels[step])
        lv_obj_set_style_text_color(label, lv_color_hex(colour), 0);
}

// The colours alone would not stop a press: clearing the clickable flag is what keeps the click
// from reaching on_finish().
void finish_enabled(bool enabled)
{
    if (enabled)
        lv_obj_add_flag(w.finish, LV_OBJ_FLAG_CLICKABLE);
    else
        lv_obj_clear_flag(w.finish, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_style_text_color(w.finish_label, lv_color_hex(enabled ? WHITE : FINISH_GREY), 0);
    lv_obj_set_style_bg_color(w.finish, lv_color_hex(enabled ? BLUE : DARK), 0);
}

void on_load(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_SCREEN_LOAD_START)
        return;
    for (int i = 0; i < 3; ++i) {
        mark(i, NOT_STARTED);
        row_colour(i, GREY);
    }
    // Drops what the record held from an earlier load; follow_machine() hands it to
    // ui_level_progress() from the next pass on.
    run = UiLevelRun{};
    bx_app_set_status(0);
    ui_api_send_gcode("G29");
    finish_enabled(false);
}

void on_finish(lv_event_t* event)
{
    if (ui_parts::clicked(event))
        lv_disp_load_scr(ui_main_screen_obj());
}

// The marker is flushed at once because stdout may be buffered. Loading the main screen also stops
// follow_machine(), since ui_autolevel_update() checks the active screen first.
void fault(const char* marker, int message)
{
    std::printf("%s\n", marker);
    std::fflush(stdout);
    ui_popup_show_fault(ui_text(TEXT_FAILED), ui_text(message), nullptr, ui_text(TEXT_HINT), 1);
    lv_disp_load_scr(ui_main_screen_obj());
}

// A row's mark comes from comparing its index with the step: at step 1, row 0 is done, row 1 in
// progress and row 2 not started. Text colours work differently: the current row turns white and
// stays white once passed, and the other rows go back to grey at step 0.
void follow_machine()
{
    const int step = ui_level_progress(&run, ui_autolevel_state_name(), ui_autolevel_prev_state_name());
    if (step == UI_LEVEL_KEEP)
        return;
    if (step == 0)
        ui_autolevel_free_reported = 0;
    for (int i = 0; i < 3; ++i) {
        mark(i, i < step ? DONE : i == step ? IN_PROGRESS : NOT_STARTED);
        if (i == step)
            row_colour(i, WHITE);
        else if (step == 0)
            row_colour(i, GREY);
    }
    if (step != UI_LEVEL_DONE)
        return;
    finish_enabled(true);
    if (ui_autolevel_free_reported == 0) {
        bx_app_set_status(1);
        ui_autolevel_free_reported = 1;
    }
}

}  // namespace

// Returns a copy of the pointers: taken before ui_autolevel_create() it holds nulls, and it does
// not follow a later rebuild.
UiAutolevelWidgets ui_autolevel_widgets()
{
    return w;
}

lv_obj_t* ui_autolevel_create()
{
    w = UiAutolevelWidgets{};
    w.root = ui_screen_root_create(272, 412);
    lv_obj_center(w.root);

    title = ui_parts::label(w.root, 20, WHITE, ui_text(TEXT_TITLE));
    lv_obj_align(title, LV_ALIGN_TOP_MID, 0, 54);
    // The blue bar hangs from the title, 84 pixels below its top.
    lv_obj_add_flag(title, LV_OBJ_FLAG_OVERFLOW_VISIBLE);
    // LVGL clips children to their parent's area, so without the overflow flag set above the bar
    // would not be drawn.
    w.title_bar = lv_obj_create(title);
    lv_obj_set_size(w.title_bar, 30, 4);
    lv_obj_set_style_border_width(w.title_bar, 0, 0);
    lv_obj_set_style_bg_color(w.title_bar, lv_color_hex(BLUE), 0);
    lv_obj_align(w.title_bar, LV_ALIGN_TOP_MID, 0, 84);

    for (int i = 0; i < 3; ++i) {
        w.markers[i] = lv_img_create(w.root);
        lv_img_set_src(w.markers[i], INCOMPLETE);
        lv_obj_set_pos(w.markers[i], 35, MARKER_Y[i]);
        // Twelve bytes hold any 32-bit int: at most eleven characters, as in "-2147483648", and
        // the terminator.
        char number[12];
        std::snprintf(number, sizeof number, "%d", i + 1);
        w.numbers[i] = ui_parts::label(w.markers[i], 16, GREY, number);
        lv_obj_center(w.numbers[i]);
        lv_obj_t* row = ui_parts::black_box(w.root, 240, 38);
        // The position is worked out once, from the marker at x 35, so the row stays put when
        // mark() later moves the marker to 30.
        lv_obj_align_to(row, w.markers[i], LV_ALIGN_LEFT_MID, 51, 0);
        w.labels[i][0] = ui_parts::label(row, 14, GREY, ui_text(ROW_TEXTS[i][0]));
        lv_obj_align(w.labels[i][0], LV_ALIGN_TOP_LEFT, 0, 0);
        w.labels[i][1] = ui_parts::label(row, 16, GREY, ui_text(ROW_TEXTS[i][1]));
        lv_obj_align(w.labels[i][1], LV_ALIGN_BOTTOM_LEFT, 0, 0);
    }

    w.finish = lv_btn_create(w.root);
    lv_obj_set_size(w.finish, 230, 44);
    lv_obj_align(w.finish, LV_ALIGN_BOTTOM_MID, 0, -20);
    w.finish_label = ui_parts::label(w.finish, 18, FINISH_GREY, ui_text(TEXT_FINISH));
    lv_obj_center(w.finish_label);
    finish_enabled(false);

    lv_obj_add_event_cb(w.root, on_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    lv_obj_add_event_cb(w.root, on_load, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_add_event_cb(w.finish, on_finish, LV_EVENT_CLICKED, nullptr);
    ui_autolevel_queue.create(sizeof(int), 32);
    ui_autolevel_queue.reset();
    ui_autolevel_free_reported = 0;
    // Once for the process: the probe listener table outlives a second build
    // of the interface, and the listener only queues.
    static const bool listening = probe_register_listener(ui_autolevel_on_probe_event) >= 0;
    if (!listening)
        LOG_ERROR("ui_autolevel", "probe listener table full: probe faults are not shown\n");
    ui_language_listen(ui_autolevel_on_language);
    return w.root;
}

// Labels keep their own copy of a text, so each translated one has to be set again. The step
// numbers are plain digits and stay.
void ui_autolevel_on_language(int /*unused*/)
{
    lv_label_set_text(title, ui_text(TEXT_TITLE));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            lv_label_set_text(w.labels[i][j], ui_text(ROW_TEXTS[i][j]));
    lv_label_set_text(w.finish_label, ui_text(TEXT_FINISH));
}

// Code 1 becomes event 1 and code 3 becomes event 0; other codes become -1 and are ignored. The
// test has to be "event >= 0" because 0 is a real event.
void ui_autolevel_on_probe_event(unsigned code)
{
    int event = code == 1 ? UI_AUTOLEVEL_BED_MESH_FAILED : code == 3 ? UI_AUTOLEVEL_PROBE_FAILED : -1;
    if (event >= 0 && !ui_autolevel_queue.put(event))
        LOG_ERROR("ui_autolevel", "probe event %d dropped: queue full\n", event);
}

// The queue is drained before the screen check, so a fault is shown whatever screen is up, while
// the rows are followed just when this page is the active one.
void ui_autolevel_update()
{
    int event;
    while (ui_autolevel_queue.get(&event)) {
        if (event == UI_AUTOLEVEL_BED_MESH_FAILED)
            fault("UI_EVENT_ID_BED_MESH_FALT", TEXT_MESH_FAULT);
        else if (event == UI_AUTOLEVEL_PROBE_FAILED)
            fault("UI_EVENT_ID_PROBE_FALT", TEXT_MODULE_FAULT);
    }
    if (lv_scr_act() != w.root)
        return;
    follow_machine();
}
