/*
 * Leads the user through LVGL pages in a row: start, USB stick, self-test, levelling, filament,
 * vibration and, if filament was loaded, a test print. Loading the self-test, levelling or
 * filament page sends its G-code; the vibration page first waits for a popup's answer. Progress
 * comes back separately: listeners store a byte in the atomics below, vibration codes arrive in a
 * queue, levelling is polled by state name. The update functions need repeated calls and redraw
 * only the page on show. Widgets live in the shared w, which ui_guide_start_create clears, so it
 * must run before the other create functions.
 */
#include "screens/setup/ui_guide.h"

#include "host/homing_listeners.h"
#include "jobs/file_explorer.h"
#include "jobs/gcode_preview.h"
#include "motion/load_filament.h"
#include "platform/gpio.h"
#include "platform/log.h"
#include "probing/auto_leveling.h"
#include "screens/ui_level_progress.h"
#include "screens/ui_pending_links.h"
#include "screens/ui_printer_halt.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_status_bar_page.h"
#include "screens/ui_texts.h"
#include "screens/ui_page_events.h"
#include "ui/ui_printer_api.h"

#include <cstdio>
#include <string>

// Written by ui_guide_on_homing_event, read by ui_guide_selftest_update. 1, 3 and 5 mean that step
// one, two or three is running, 2, 4 and 6 come from the codes 8 to 10, and 7 means all done.
// Atomic, so the listener needs no lock and touches no widget.
std::atomic<uint8_t> ui_guide_homing_state{0};
// The last load code stored by ui_guide_on_filament_event, or 0. The filament page enables its
// Extrude button only at 1.
std::atomic<uint8_t> ui_guide_load_state{0};
// 1 when the filament page was left with Next, 0 after Skip. It is read one page later, when the
// vibration page's Finish chooses between the test print and the main screen.
int ui_guide_filament_loaded = 0;

namespace {

// The leading FF has no effect: lv_color_hex takes only the lower three bytes, red, green and
// blue.
constexpr uint32_t BLUE = 0xFF438DFF, BLUE_PRESSED = 0xFF185FCE, GREY = 0xFF808080, GREY_PRESSED = 0xFF4D4D4D;
constexpr uint32_t DARK = 0xFF424242, INERT_TEXT = 0xFF8F8F8F, WHITE = 0xFFFFFFFF, ROW_GREY = 0xFF999999;
constexpr const char* IMAGES = "S:/app/resources/images/";
constexpr int FILAMENT_SENSOR_PIN = 135;
constexpr const char* TEST_MODEL = "Shark Beer Bottle Opener-12m.gcode";

// Texts by id.
constexpr int T_NEXT = 1, T_SKIP = 4, T_START = 5, T_YES = 6, T_NO = 7, T_UDISK = 8, T_UDISK_HINT = 9;
constexpr int T_SELFTEST = 10, T_FINISH = 17, T_AUTOLEVEL = 70, T_EXTRUDE = 106, T_LOAD_HINT = 112;
constexpr int T_LOAD = 113, T_VIBRATION = 114, T_VIBRATION_MSG = 105, T_VIBRATION_HINT = 206;
constexpr int T_TEST_PRINT = 117, T_VIBRATION_NOTICE = 154, T_X_FAILED = 184, T_Y_FAILED = 185;
constexpr int T_FAULT_HINT = 179, T_BREAKAGE = 136, T_REPLACE = 137;
// Two text ids for each row, label then description: row i uses entries 2*i and 2*i+1, so the
// third row shows 15 and 16.
constexpr int SELFTEST_ROWS[6] = {11, 12, 13, 14, 15, 16};
constexpr int LEVEL_ROWS[6] = {74, 75, 76, 77, 78, 79};

// Progress of each framed page: blue length and the dots.
struct FrameLayout {
    int done;
    int dots[5];
};
// In the dot lists 99 is a page already passed, 97 the current one and 98 one still ahead, so page
// n has n times 99 before its 97.
constexpr FrameLayout FRAMES[5] = {
    {0, {97, 98, 98, 98, 98}},   {46, {99, 97, 98, 98, 98}},  {99, {99, 99, 97, 98, 98}},
    {154, {99, 99, 99, 97, 98}}, {211, {99, 99, 99, 99, 97}},
};
constexpr int DOT_X[5] = {19, 74, 129, 184, 239};
constexpr int MARKER_Y[3] = {156, 223, 290};

// The one set of widget pointers all pages share. A null page pointer means that the page is not
// built yet; on_language and the update functions rely on this, so w must stay zeroed until the
// create functions fill it.
UiGuideWidgets w{};
// The levelling run the guide's levelling page started.
UiLevelRun level_run;
// These labels are not part of w and are not cleared with it. After a rebuild they may still point
// to old objects, so read them only once the page's pointer in w is known to be set.
lv_obj_t* start_title = nullptr;
lv_obj_t* test_title = nullptr;
lv_obj_t* labels_start[2] = {};   // YES, NO
lv_obj_t* labels_udisk[3] = {};   // hint, Skip, Next
lv_obj_t* labels_filament[4] = {}; // hint, Skip, Next (extrude apart)
lv_obj_t* labels_test[2] = {};    // YES, NO

std::string image(const char* name)
{
    return std::string(IMAGES) + name;
}

void set_bg(lv_obj_t* obj, uint32_t colour)
{
    lv_obj_set_style_bg_color(obj, lv_color_hex(colour), 0);
}

lv_obj_t* label(lv_obj_t* parent, int font_size, uint32_t colour, const char* text)
{
    lv_obj_t* l = lv_label_create(parent);
    if (const lv_font_t* font = ui_font(font_size))
        lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_hex(colour), 0);
    lv_label_set_text(l, text != nullptr ? text : "");
    return l;
}

lv_obj_t* picture(lv_obj_t* parent, const char* name)
{
    lv_obj_t* img = lv_img_create(parent);
    // LVGL makes its own copy of a file path source, so the temporary string may end with this
    // statement.
    lv_img_set_src(img, image(name).c_str());
    return img;
}

// Hands the label back through *text so that on_language can change it later. The code decides
// what the handler sees: with LV_EVENT_ALL it gets presses and releases too and must filter them
// itself, with LV_EVENT_CLICKED it gets clicks only.
lv_obj_t* button(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t width, lv_coord_t height,
                 uint32_t colour, lv_obj_t** text, int text_id, lv_event_cb_t handler, lv_event_code_t code)
{
    lv_obj_t* b = lv_btn_create(parent);
    lv_obj_set_size(b, width, height);
    lv_obj_set_pos(b, x, y);
    lv_obj_set_style_radius(b, 10, 0);
    lv_obj_set_style_shadow_width(b, 0, 0);
    set_bg(b, colour);
    *text = label(b, 16, WHITE, ui_text(text_id));
    lv_obj_center(*text);
    lv_obj_add_event_cb(b, handler, code, nullptr);
    return b;
}

// Every event code: pressed and released change the colour, a click acts.
bool clicked_with_colours(lv_event_t* e, uint32_t pressed, uint32_t released)
{
    lv_obj_t* target = lv_event_get_target(e);
    // LVGL sends RELEASED before CLICKED, so the button has its resting colour back before the
    // caller acts on the click and changes the screen.
    switch (lv_event_get_code(e)) {
    case LV_EVENT_PRESSED:
        set_bg(target, pressed);
        return false;
    case LV_EVENT_RELEASED:
        set_bg(target, released);
        return false;
    case LV_EVENT_CLICKED:
        ui_key_beep(e);
        return true;
    default:
        return false;
    }
}

// Also the filter for handlers registered with LV_EVENT_ALL, such as those of the filament page's
// Next and Skip: without it they would act on the press, the release and each other event as well.
bool clicked(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_CLICKED)
        return false;
    ui_key_beep(e);
    return true;
}

void load(lv_obj_t* screen)
{
    // A page that was never built leaves the present screen in place.
    if (screen != nullptr)
        lv_disp_load_scr(screen);
}

// Draws the progress line, the dots and the title of framed page index, which must be 0 to 4. The
// blue and grey parts always add up to 216 pixels: page 2 has 99 blue from x 30, then 117 grey
// from x 129, which is also where its current dot stands.
void frame_create(lv_obj_t* root, int index, int title_text)
{
    UiGuideFrame& frame = w.frames[index];
    const FrameLayout& layout = FRAMES[index];
    frame.done = lv_obj_create(root);
    lv_obj_set_pos(frame.done, 30, 40);
    lv_obj_set_size(frame.done, layout.done, 2);
    set_bg(frame.done, BLUE);
    frame.to_come = lv_obj_create(root);
    lv_obj_set_pos(frame.to_come, 30 + layout.done, 40);
    lv_obj_set_size(frame.to_come, 216 - layout.done, 2);
    set_bg(frame.to_come, GREY);
    for (lv_obj_t* part : {frame.done, frame.to_come}) {
        lv_obj_set_style_border_width(part, 0, 0);
        lv_obj_set_style_radius(part, 0, 0);
        lv_obj_clear_flag(part, LV_OBJ_FLAG_CLICKABLE);
        if (lv_obj_get_width(part) == 0)
            lv_obj_add_flag(part, LV_OBJ_FLAG_HIDDEN);
    }
    for (int i = 0; i < 5; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%d.png", layout.dots[i]);
        frame.dots[i] = picture(root, name);
        lv_obj_set_size(frame.dots[i], 14, 14);
        lv_obj_set_pos(frame.dots[i], DOT_X[i], 34);
    }
    frame.title = label(root, 20, WHITE, ui_text(title_text));
    lv_obj_align(frame.title, LV_ALIGN_TOP_MID, 0, 62);
}

// A marker's state: 0 not started, 1 in progress, 2 done.
void set_marker(UiGuideSteps& steps, int i, int marker_state)
{
    static const char* const NAMES[3] = {"common_incomplete.png", "common_afoot.png", "common_complete.png"};
    lv_img_set_src(steps.markers[i], image(NAMES[marker_state]).c_str());
    lv_obj_set_pos(steps.markers[i], marker_state == 1 ? 30 : 35, MARKER_Y[i]);
    // The number belongs to the "incomplete" picture only. It is a child of the marker, so it
    // moves with it and needs no position of its own here.
    if (marker_state == 0)
        lv_obj_clear_flag(steps.numbers[i], LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_add_flag(steps.numbers[i], LV_OBJ_FLAG_HIDDEN);
    // Three markers have only two connectors between them, hence the test. This must follow
    // lv_obj_set_pos above, because lv_obj_align_to computes the place once, from where the marker
    // is now.
    if (i < 2)
        lv_obj_align_to(steps.connectors[i], steps.markers[i], LV_ALIGN_OUT_BOTTOM_MID, 0, marker_state == 1 ? 3 : 8);
}

void set_row_colour(UiGuideSteps& steps, int i, uint32_t colour)
{
    lv_obj_set_style_text_color(steps.step_labels[i], lv_color_hex(colour), 0);
    lv_obj_set_style_text_color(steps.descriptions[i], lv_color_hex(colour), 0);
}

void set_finish(UiGuideSteps& steps, bool enabled)
{
    // Without the clickable flag LVGL sends the button no click, so the handlers need no check of
    // their own whether the steps are done.
    if (enabled)
        lv_obj_add_flag(steps.finish, LV_OBJ_FLAG_CLICKABLE);
    else
        lv_obj_clear_flag(steps.finish, LV_OBJ_FLAG_CLICKABLE);
    set_bg(steps.finish, enabled ? BLUE : DARK);
    lv_obj_set_style_text_color(steps.finish_label, lv_color_hex(enabled ? WHITE : INERT_TEXT), 0);
}

// The state of a step page as it is first shown.
void steps_reset(UiGuideSteps& steps)
{
    for (int i = 0; i < 3; ++i) {
        set_marker(steps, i, 0);
        set_row_colour(steps, i, ROW_GREY);
    }
    set_finish(steps, false);
}

// Step `current` (0 to 2) in progress, the ones before done; 3: all done.
void steps_show(UiGuideSteps& steps, int current)
{
    for (int i = 0; i < 3; ++i) {
        // With current 1, row 0 is done, row 1 in progress and row 2 not started. With 3 each row
        // index is below current, so all are done and no row is in progress.
        set_marker(steps, i, i < current ? 2 : i == current ? 1 : 0);
        set_row_colour(steps, i, i <= current ? WHITE : ROW_GREY);
    }
    // Finish is only ever enabled here; steps_reset is what disables it again.
    if (current >= 3)
        set_finish(steps, true);
}

void steps_create(lv_obj_t* root, UiGuideSteps& steps, const int texts[6], lv_event_cb_t finish_handler)
{
    for (int i = 0; i < 3; ++i) {
        steps.markers[i] = picture(root, "common_incomplete.png");
        lv_obj_set_pos(steps.markers[i], 35, MARKER_Y[i]);
        char number[2] = {static_cast<char>('1' + i), '\0'};
        steps.numbers[i] = label(steps.markers[i], 14, WHITE, number);
        lv_obj_center(steps.numbers[i]);
        lv_obj_t* row = lv_obj_create(root);
        lv_obj_set_size(row, 240, 47);
        lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, 0);
        lv_obj_set_style_border_width(row, 0, 0);
        lv_obj_set_style_pad_all(row, 0, 0);
        lv_obj_clear_flag(row, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_clear_flag(row, LV_OBJ_FLAG_CLICKABLE);
        // The row's left middle 51 pixels right of the marker's, as on the
        // auto-levelling page (the row runs on past the screen's edge; its
        // short texts stay within it).
        lv_obj_align_to(row, steps.markers[i], LV_ALIGN_LEFT_MID, 51, 0);
        steps.step_labels[i] = label(row, 16, ROW_GREY, ui_text(texts[2 * i]));
        lv_obj_align(steps.step_labels[i], LV_ALIGN_TOP_LEFT, 0, 0);
        steps.descriptions[i] = label(row, 14, ROW_GREY, ui_text(texts[2 * i + 1]));
        lv_obj_align(steps.descriptions[i], LV_ALIGN_BOTTOM_LEFT, 0, 0);
    }
    for (int i = 0; i < 2; ++i) {
        steps.connectors[i] = lv_obj_create(root);
        lv_obj_set_size(steps.connectors[i], 2, 23);
        lv_obj_set_style_border_width(steps.connectors[i], 0, 0);
        set_bg(steps.connectors[i], ROW_GREY);
        lv_obj_clear_flag(steps.connectors[i], LV_OBJ_FLAG_CLICKABLE);
    }
    steps.finish = lv_btn_create(root);
    lv_obj_set_size(steps.finish, 230, 44);
    lv_obj_align(steps.finish, LV_ALIGN_BOTTOM_MID, 0, -20);
    lv_obj_set_style_radius(steps.finish, 10, 0);
    steps.finish_label = label(steps.finish, 16, INERT_TEXT, ui_text(T_FINISH));
    lv_obj_center(steps.finish_label);
    lv_obj_add_event_cb(steps.finish, finish_handler, LV_EVENT_CLICKED, nullptr);
    // Last, because set_marker aligns the connectors and set_finish colours the button, so all of
    // them must exist by now.
    steps_reset(steps);
}

void on_language(int /*language*/)
{
    // The listener is registered while the first page is built, so a language change may find any
    // number of the others missing; each block below tests for its page first.
    if (w.start == nullptr)
        return;
    lv_label_set_text(start_title, ui_text(T_START));
    lv_obj_align(start_title, LV_ALIGN_TOP_MID, 0, 9);
    lv_label_set_text(labels_start[0], ui_text(T_YES));
    lv_label_set_text(labels_start[1], ui_text(T_NO));
    const int titles[5] = {T_UDISK, T_SELFTEST, T_AUTOLEVEL, T_LOAD, T_VIBRATION};
    for (int i = 0; i < 5; ++i) {
        if (w.frames[i].title == nullptr)
            continue;
        lv_label_set_text(w.frames[i].title, ui_text(titles[i]));
        lv_obj_align(w.frames[i].title, LV_ALIGN_TOP_MID, 0, 62);
    }
    if (w.udisk != nullptr) {
        lv_label_set_text(labels_udisk[0], ui_text(T_UDISK_HINT));
        lv_label_set_text(labels_udisk[1], ui_text(T_SKIP));
        lv_label_set_text(labels_udisk[2], ui_text(T_NEXT));
    }
    for (UiGuideSteps* steps : {&w.selftest_steps, &w.level_steps}) {
        if (steps->finish == nullptr)
            continue;
        const int* texts = steps == &w.selftest_steps ? SELFTEST_ROWS : LEVEL_ROWS;
        for (int i = 0; i < 3; ++i) {
            lv_label_set_text(steps->step_labels[i], ui_text(texts[2 * i]));
            lv_label_set_text(steps->descriptions[i], ui_text(texts[2 * i + 1]));
        }
        lv_label_set_text(steps->finish_label, ui_text(T_FINISH));
    }
    if (w.filament != nullptr) {
        lv_label_set_text(labels_filament[0], ui_text(T_LOAD_HINT));
        lv_label_set_text(labels_filament[1], ui_text(T_SKIP));
        lv_label_set_text(labels_filament[2], ui_text(T_NEXT));
        lv_label_set_text(w.extrude_label, ui_text(T_EXTRUDE));
    }
    if (w.shaper != nullptr) {
        lv_label_set_text(w.shaper_message, ui_text(T_VIBRATION_MSG));
        lv_label_set_text(w.shaper_hint, ui_text(T_VIBRATION_HINT));
        // The vibration page keeps no pointer to this label; it is the button's only child. Adding
        // another child before it would break this line.
        lv_label_set_text(lv_obj_get_child(w.shaper_finish, 0), ui_text(T_FINISH));
    }
    if (w.test_print != nullptr) {
        lv_label_set_text(test_title, ui_text(T_TEST_PRINT));
        lv_obj_align(test_title, LV_ALIGN_TOP_MID, 0, 9);
        lv_label_set_text(labels_test[0], ui_text(T_YES));
        lv_label_set_text(labels_test[1], ui_text(T_NO));
    }
}

// The start and test-print pages' title area: a title and a picture.
lv_obj_t* title_area(lv_obj_t* root, int text, lv_obj_t** title)
{
    lv_obj_t* area = lv_obj_create(root);
    lv_obj_set_size(area, 272, 50);
    lv_obj_set_pos(area, 0, 27);
    lv_obj_set_style_bg_opa(area, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(area, 0, 0);
    lv_obj_set_style_pad_all(area, 0, 0);
    lv_obj_clear_flag(area, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_clear_flag(area, LV_OBJ_FLAG_CLICKABLE);
    *title = label(area, 20, WHITE, ui_text(text));
    lv_obj_align(*title, LV_ALIGN_TOP_MID, 0, 9);
    lv_obj_t* line = picture(area, "95.png");
    lv_obj_align(line, LV_ALIGN_BOTTOM_MID, 0, -9);
    return area;
}

// --- handlers ---

void on_start_yes(lv_event_t* e)
{
    if (!clicked_with_colours(e, BLUE_PRESSED, BLUE))
        return;
    // The start page hid the status bar when it was loaded, so both of its exits must bring it
    // back.
    ui_status_bar_set_hidden(false);
    load(w.udisk);
}

void on_start_no(lv_event_t* e)
{
    if (!clicked(e))
        return;
    ui_status_bar_set_hidden(false);
    load(ui_main_screen_obj());
}

void on_udisk_next(lv_event_t* e)
{
    if (clicked_with_colours(e, BLUE_PRESSED, BLUE))
        load(w.selftest);
}

// Skip leads to the same page as Next and records nothing; the two handlers differ only in their
// colours.
void on_udisk_skip(lv_event_t* e)
{
    if (clicked_with_colours(e, GREY_PRESSED, GREY))
        load(w.selftest);
}

void on_selftest_screen(lv_event_t* e)
{
    if (lv_event_get_code(e) == LV_EVENT_SCREEN_LOAD_START) {
        // The page follows the homing it starts, not what an earlier one left.
        ui_guide_homing_state = 0;
        // Sent after the state is cleared: the other way round, an early event of this homing
        // could be wiped out.
        ui_api_send_gcode("G28");
    }
    else if (lv_event_get_code(e) == LV_EVENT_SCREEN_UNLOAD_START)
        steps_reset(w.selftest_steps);
}

void on_selftest_finish(lv_event_t* e)
{
    if (clicked(e))
        load(w.level);
}

void on_level_load(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_SCREEN_LOAD_START)
        return;
    steps_reset(w.level_steps);
    // A fresh run before the command goes out, so that ui_guide_level_update does not carry over
    // the progress of an earlier visit.
    level_run = UiLevelRun{};
    ui_api_send_gcode("G29");
}

void on_level_finish(lv_event_t* e)
{
    if (clicked(e))
        load(w.filament);
}

void on_filament_load(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_SCREEN_LOAD_START)
        return;
    // Relative extrusion while the page is shown: an earlier print may have
    // left the host absolute, and "G1 E40" would then move to E40 instead of
    // pushing 40 mm.
    ui_api_send_gcode("M83");
    // Sending this does not enable Extrude; that waits until the load listener has stored 1 and
    // ui_guide_filament_update has seen it.
    ui_api_send_gcode("LOAD_FILAMENT TEMPERATURE=215 SPEED=300 ONLY_HEAT=1");
}

void on_extrude(lv_event_t* e)
{
    // F300 is 300 mm/min, or 5 mm/s, so one click pushes filament for about 8 seconds. Each
    // further click asks for another 40 mm, which is why leave_filament has to abort motion.
    if (clicked_with_colours(e, BLUE_PRESSED, BLUE))
        ui_api_send_gcode("G1 E40 F300");
}

// Next and Skip: the nozzle cools, a pending extrusion stops, the host goes
// back to absolute extrusion as a print expects.
void leave_filament(lv_event_t* e, int loaded)
{
    if (!clicked(e))
        return;
    // M104 sets the target and does not wait for the nozzle to cool. The M82 below pairs with the
    // M83 of on_filament_load, so any further way out of this page must go through here too, or
    // the host would stay in relative extrusion.
    ui_api_send_gcode_urgent("M104 S0");
    ui_printer_api.abort_motion();
    ui_api_send_gcode("M82");
    ui_guide_filament_loaded = loaded;
    load(w.shaper);
}

void on_filament_next(lv_event_t* e)
{
    leave_filament(e, 1);
}

void on_filament_skip(lv_event_t* e)
{
    leave_filament(e, 0);
}

void set_shaper_finish(bool enabled)
{
    if (enabled)
        lv_obj_add_flag(w.shaper_finish, LV_OBJ_FLAG_CLICKABLE);
    else
        lv_obj_clear_flag(w.shaper_finish, LV_OBJ_FLAG_CLICKABLE);
    set_bg(w.shaper_finish, enabled ? BLUE : DARK);
}

void on_shaper_loaded(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_SCREEN_LOADED)
        return;
    // A Finish left enabled by an earlier visit waits for this measurement,
    // and progress queued before the visit (a run from elsewhere) is not its.
    set_shaper_finish(false);
    int stale;
    while (ui_vibration_queue.get(&stale)) {
    }
    // The popup comes last: the measurement starts only from its answer, so emptying the queue
    // above cannot swallow progress of the new run.
    ui_popup_show_notice("", ui_text(T_VIBRATION_NOTICE), ui_guide_shaper_result);
}

void on_shaper_finish(lv_event_t* e)
{
    if (!clicked(e))
        return;
    // Without loaded filament there is nothing to print with, so Skip on the filament page also
    // skips the test print.
    load(ui_guide_filament_loaded == 1 ? w.test_print : ui_main_screen_obj());
}

void shaper_x_done(bool done)
{
    lv_img_set_src(w.shaper_picture, image(done ? "214.png" : "94.png").c_str());
    // The hint stands at a fixed y of 342, so the message moves up from 307 to 281 to make room
    // while the hint is visible.
    lv_obj_align(w.shaper_message, LV_ALIGN_TOP_MID, 0, done ? 281 : 307);
    if (done)
        lv_obj_clear_flag(w.shaper_hint, LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_add_flag(w.shaper_hint, LV_OBJ_FLAG_HIDDEN);
}

void show_default_image(lv_event_t* e)
{
    if (lv_event_get_code(e) != LV_EVENT_SCREEN_LOADED)
        return;
    lv_img_set_src(w.test_image, image("90.png").c_str());
    // 256 is LVGL's zoom factor for the natural size, so an earlier scaling of this widget is
    // undone.
    lv_img_set_zoom(w.test_image, 256);
    lv_obj_center(w.test_image);
}

// The filament sensor reads 1 without filament; detection off or a sensor
// that cannot be read lets the print start.
bool filament_missing()
{
    if (ui_settings.ui_filament_detect_enabled == 0)
        return false;
    // A result other than 0 means that the pin is not available yet, so it is exported and its
    // direction set. The return line asks again, because the export may have failed; such a pin
    // counts as filament present.
    if (gpio_exists(FILAMENT_SENSOR_PIN) != 0) {
        gpio_export(FILAMENT_SENSOR_PIN);
        gpio_set_direction(FILAMENT_SENSOR_PIN, 0);
    }
    return gpio_exists(FILAMENT_SENSOR_PIN) == 0 && gpio_get_value(FILAMENT_SENSOR_PIN) == 1;
}

void on_test_print(lv_event_t* e)
{
    if (!clicked_with_colours(e, BLUE_PRESSED, BLUE))
        return;
    // The screen changes before anything can fail, so each early return below leaves the user on
    // the main screen with the status bar visible.
    load(ui_main_screen_obj());
    ui_status_bar_set_hidden(false);
    if (filament_missing()) {
        ui_popup_show_ok(ui_text(T_BREAKAGE), ui_text(T_REPLACE), nullptr);
        return;
    }
    const std::string path = std::string(explorer_get_test_model_dir()) + "/" + TEST_MODEL;
    if (explorer_set_file(path.c_str()) != 0) {
        LOG_ERROR("ui_guide", "test model %s cannot be selected\n", path.c_str());
        return;
    }
    // A missing preview is only logged; the print goes on without it.
    if (gcode_preview_parse(path) != 0)
        LOG_INFO("ui_guide", "test model %s has no preview\n", path.c_str());
    ui_printing_prepare();
    if (explorer_print_file() != 0) {
        LOG_ERROR("ui_guide", "test model %s cannot be printed\n", path.c_str());
        return;
    }
    // Set only after explorer_print_file has returned 0, so a failed start is not announced as a
    // running print.
    ui_print_started = 1;
}

void on_test_no(lv_event_t* e)
{
    if (!clicked(e))
        return;
    load(ui_main_screen_obj());
    ui_status_bar_set_hidden(false);
}

lv_obj_t* shown()
{
    return lv_scr_act();
}

} // namespace

UiGuideWidgets ui_guide_widgets()
{
    // A copy of the pointers: a caller can use the widgets, but changing the struct does not
    // change the guide.
    return w;
}

void ui_guide_hide_status_bar(lv_event_t* e)
{
    // A null event means a direct call and acts at once; as an event handler it acts only when the
    // screen is loaded.
    if (e == nullptr || lv_event_get_code(e) == LV_EVENT_SCREEN_LOADED)
        ui_status_bar_set_hidden(true);
}

void ui_guide_show_status_bar(lv_event_t* e)
{
    if (e == nullptr || lv_event_get_code(e) == LV_EVENT_SCREEN_LOADED)
        ui_status_bar_set_hidden(false);
}

lv_obj_t* ui_guide_start_create()
{
    // Forgets each page built before, so this must come first: a page created earlier would lose
    // its pointer, and its update function would then do nothing.
    w = UiGuideWidgets{};
    ui_guide_homing_state = 0;
    ui_guide_load_state = 0;
    ui_guide_filament_loaded = 0;
    w.start = ui_screen_root_create();
    title_area(w.start, T_START, &start_title);
    w.start_yes = button(w.start, 31, 166, 210, 54, BLUE, &labels_start[0], T_YES, on_start_yes, LV_EVENT_ALL);
    w.start_no = button(w.start, 31, 260, 210, 54, GREY, &labels_start[1], T_NO, on_start_no, LV_EVENT_CLICKED);
    lv_obj_add_event_cb(w.start, ui_guide_hide_status_bar, LV_EVENT_SCREEN_LOADED, nullptr);
    ui_language_listen(on_language);
    return w.start;
}

lv_obj_t* ui_guide_udisk_create()
{
    w.udisk = ui_screen_root_create();
    frame_create(w.udisk, 0, T_UDISK);
    lv_obj_t* img = picture(w.udisk, "96.png");
    lv_obj_align(img, LV_ALIGN_TOP_MID, 0, 129);
    labels_udisk[0] = label(w.udisk, 16, WHITE, ui_text(T_UDISK_HINT));
    lv_obj_set_width(labels_udisk[0], 232);
    lv_obj_set_style_text_align(labels_udisk[0], LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(labels_udisk[0], LV_ALIGN_TOP_MID, 0, 330);
    w.udisk_skip = button(w.udisk, 16, 420, 112, 44, GREY, &labels_udisk[1], T_SKIP, on_udisk_skip, LV_EVENT_ALL);
    w.udisk_next = button(w.udisk, 144, 420, 112, 44, BLUE, &labels_udisk[2], T_NEXT, on_udisk_next, LV_EVENT_ALL);
    lv_obj_add_event_cb(w.udisk, ui_guide_show_status_bar, LV_EVENT_SCREEN_LOADED, nullptr);
    return w.udisk;
}

lv_obj_t* ui_guide_selftest_create()
{
    w.selftest = ui_screen_root_create();
    frame_create(w.selftest, 1, T_SELFTEST);
    steps_create(w.selftest, w.selftest_steps, SELFTEST_ROWS, on_selftest_finish);
    lv_obj_add_event_cb(w.selftest, on_selftest_screen, LV_EVENT_SCREEN_LOAD_START, nullptr);
    lv_obj_add_event_cb(w.selftest, on_selftest_screen, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    // Once for the process: the listener table outlives a second build of
    // the interface, and the listener only stores a byte.
    static const bool listening = homing_register_listener(ui_guide_on_homing_event) >= 0;
    // Registration is tried once and its result kept, so after a failure a later build of the page
    // logs the error again but does not retry.
    if (!listening)
        LOG_ERROR("ui_guide", "homing listener table full: the self-test page cannot follow homing\n");
    return w.selftest;
}

lv_obj_t* ui_guide_level_create()
{
    w.level = ui_screen_root_create(272, 412);
    lv_obj_center(w.level);
    frame_create(w.level, 2, T_AUTOLEVEL);
    steps_create(w.level, w.level_steps, LEVEL_ROWS, on_level_finish);
    lv_obj_add_event_cb(w.level, on_level_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    lv_obj_add_event_cb(w.level, on_level_load, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    return w.level;
}

lv_obj_t* ui_guide_filament_create()
{
    w.filament = ui_screen_root_create();
    frame_create(w.filament, 3, T_LOAD);
    lv_obj_t* img = picture(w.filament, "100.png");
    lv_obj_align(img, LV_ALIGN_TOP_MID, 0, 103);
    labels_filament[0] = label(w.filament, 16, WHITE, ui_text(T_LOAD_HINT));
    lv_obj_set_width(labels_filament[0], 254);
    lv_obj_set_style_text_align(labels_filament[0], LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(labels_filament[0], LV_ALIGN_TOP_MID, 0, 283);
    w.extrude = lv_btn_create(w.filament);
    lv_obj_set_size(w.extrude, 230, 44);
    lv_obj_align(w.extrude, LV_ALIGN_BOTTOM_MID, 0, -75);
    lv_obj_set_style_radius(w.extrude, 10, 0);
    w.extrude_label = label(w.extrude, 18, INERT_TEXT, ui_text(T_EXTRUDE));
    lv_obj_center(w.extrude_label);
    set_bg(w.extrude, DARK);
    // Starts inert to match load state 0; ui_guide_filament_update sets colour and flag from then
    // on, while the page is shown.
    lv_obj_clear_flag(w.extrude, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(w.extrude, on_extrude, LV_EVENT_ALL, nullptr);
    w.filament_skip =
        button(w.filament, 16, 420, 112, 44, DARK, &labels_filament[1], T_SKIP, on_filament_skip, LV_EVENT_ALL);
    w.filament_next =
        button(w.filament, 144, 420, 112, 44, BLUE, &labels_filament[2], T_NEXT, on_filament_next, LV_EVENT_ALL);
    lv_obj_add_event_cb(w.filament, on_filament_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    static const bool listening = extruder_register_load_listener(ui_guide_on_filament_event) >= 0;
    if (!listening)
        LOG_ERROR("ui_guide", "load listener table full: the guide cannot tell a hot nozzle\n");
    return w.filament;
}

lv_obj_t* ui_guide_shaper_create()
{
    w.shaper = ui_screen_root_create();
    frame_create(w.shaper, 4, T_VIBRATION);
    w.shaper_picture = picture(w.shaper, "94.png");
    lv_obj_align(w.shaper_picture, LV_ALIGN_TOP_MID, 0, 125);
    w.shaper_message = label(w.shaper, 16, WHITE, ui_text(T_VIBRATION_MSG));
    lv_obj_set_width(w.shaper_message, 254);
    lv_obj_set_style_text_align(w.shaper_message, LV_TEXT_ALIGN_CENTER, 0);
    w.shaper_hint = label(w.shaper, 14, 0xFF666666, ui_text(T_VIBRATION_HINT));
    lv_obj_set_width(w.shaper_hint, 254);
    lv_obj_set_style_text_align(w.shaper_hint, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_align(w.shaper_hint, LV_ALIGN_TOP_MID, 0, 342);
    lv_obj_t* finish_label = nullptr;
    w.shaper_finish = lv_btn_create(w.shaper);
    lv_obj_set_size(w.shaper_finish, 230, 44);
    lv_obj_align(w.shaper_finish, LV_ALIGN_BOTTOM_MID, 0, -20);
    lv_obj_set_style_radius(w.shaper_finish, 10, 0);
    set_bg(w.shaper_finish, DARK);
    finish_label = label(w.shaper_finish, 16, WHITE, ui_text(T_FINISH));
    lv_obj_center(finish_label);
    lv_obj_clear_flag(w.shaper_finish, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_event_cb(w.shaper_finish, on_shaper_finish, LV_EVENT_ALL, nullptr);
    // Gives the message its first position, which is not set above, and hides the hint. It needs
    // the picture, the message and the hint to exist.
    shaper_x_done(false);
    lv_obj_add_event_cb(w.shaper, on_shaper_loaded, LV_EVENT_SCREEN_LOADED, nullptr);
    return w.shaper;
}

lv_obj_t* ui_guide_test_print_create()
{
    w.test_print = ui_screen_root_create();
    title_area(w.test_print, T_TEST_PRINT, &test_title);
    lv_obj_t* band = picture(w.test_print, "50.png");
    lv_obj_set_size(band, 230, 48);
    lv_obj_set_pos(band, 21, 195);
    // Created after the band, so it is drawn on top of it: the frame covers y 109 to 219 and the
    // band starts at 195, which hides the band's upper 24 pixels.
    lv_obj_t* frame = lv_obj_create(w.test_print);
    lv_obj_set_size(frame, 230, 110);
    lv_obj_align(frame, LV_ALIGN_TOP_MID, 0, 109);
    lv_obj_set_style_bg_color(frame, lv_color_hex(0xFF000000), 0);
    lv_obj_set_style_border_width(frame, 0, 0);
    lv_obj_clear_flag(frame, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_clear_flag(frame, LV_OBJ_FLAG_CLICKABLE);
    w.test_image = picture(frame, "90.png");
    lv_obj_center(w.test_image);
    w.test_yes = button(w.test_print, 31, 272, 210, 54, BLUE, &labels_test[0], T_YES, on_test_print, LV_EVENT_ALL);
    w.test_no = button(w.test_print, 31, 356, 210, 54, GREY, &labels_test[1], T_NO, on_test_no, LV_EVENT_CLICKED);
    lv_obj_add_event_cb(w.test_print, show_default_image, LV_EVENT_SCREEN_LOADED, nullptr);
    return w.test_print;
}

void ui_guide_on_homing_event(unsigned code)
{
    switch (code) {
    case 0: case 1: case 2:
        // Codes 0, 1 and 2 become the odd states 1, 3 and 5, those that ui_guide_selftest_update
        // draws as a step in progress.
        ui_guide_homing_state = static_cast<uint8_t>(1 + 2 * code);
        break;
    case 8: case 9: case 10:
        // Codes 8, 9 and 10 become the even states between them: 9 gives 2 + 2 * (9 - 8) = 4.
        // Codes without a case leave the state as it was.
        ui_guide_homing_state = static_cast<uint8_t>(2 + 2 * (code - 8));
        break;
    case 12:
        ui_guide_homing_state = 7;
        break;
    default:
        break;
    }
}

void ui_guide_on_filament_event(int code)
{
    // The code itself is stored, so it has to fit a byte. Codes other than these three change
    // nothing.
    if (code == LOAD_HEATING || code == LOAD_AT_TEMPERATURE)
        ui_guide_load_state = static_cast<uint8_t>(code);
    else if (code == LOAD_DONE)
        ui_guide_load_state = 0;
}

void ui_guide_selftest_update()
{
    if (w.selftest == nullptr || shown() != w.selftest)
        return;
    // A homing the shutdown cut short is not done.
    if (ui_printer_shut_down())
        return;
    // 0 and the even states fall through to default and keep the last picture. From 1 to 2 to 3,
    // the first row therefore stays in progress during 2 and gets its tick only at 3, together
    // with the start of the second.
    switch (ui_guide_homing_state.load()) {
    case 1: steps_show(w.selftest_steps, 0); break;
    case 3: steps_show(w.selftest_steps, 1); break;
    case 5: steps_show(w.selftest_steps, 2); break;
    case 7: steps_show(w.selftest_steps, 3); break;
    default: break;
    }
}

void ui_guide_level_update()
{
    if (w.level == nullptr || shown() != w.level)
        return;
    // Both the present and the previous state name are passed, and level_run carries what must
    // last between calls. UI_LEVEL_KEEP leaves the rows alone; a step of 3 ticks them all and
    // enables Finish.
    const int step =
        ui_level_progress(&level_run, auto_leveling_get_state_name(), auto_leveling_get_prev_state_name());
    if (step != UI_LEVEL_KEEP)
        steps_show(w.level_steps, step);
}

void ui_guide_filament_update()
{
    if (w.filament == nullptr || shown() != w.filament)
        return;
    // Evaluated on each pass in both directions: as soon as the state is no longer 1, the button
    // goes inert again.
    const bool hot = ui_guide_load_state.load() == 1;
    if (hot)
        lv_obj_add_flag(w.extrude, LV_OBJ_FLAG_CLICKABLE);
    else
        lv_obj_clear_flag(w.extrude, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_style_text_color(w.extrude_label, lv_color_hex(hot ? WHITE : INERT_TEXT), 0);
    set_bg(w.extrude, hot ? BLUE : DARK);
}

void ui_guide_shaper_result(PopupRequest* /*request*/, int choice)
{
    // Choice 0 starts the measurement; any other answer sends nothing, and Finish stays disabled.
    if (choice == 0)
        ui_guide_shaper_start();
}

void ui_guide_shaper_start()
{
    // The page goes back to its first look before the script is sent, so what appears afterwards
    // comes from this run.
    shaper_x_done(false);
    set_shaper_finish(false);
    ui_api_send_gcode("SHAPER_CALIBRATE_SCRIPT");
}

void ui_guide_shaper_update()
{
    // The vibration page's queue: taken only while this page is shown.
    if (w.shaper == nullptr || shown() != w.shaper)
        return;
    int code;
    // Takes all codes waiting, in order, so several steps may pass in one call and the last one
    // decides what is seen.
    while (ui_vibration_queue.get(&code)) {
        switch (code) {
        case 0:
        case 1:
            // Codes 0 and 1 are the failures of X and Y. The waiting popup is closed before the
            // fault is shown, and the guide ends on the main screen, past the test print.
            ui_popup_close_waiting();
            ui_popup_show_fault("", ui_text(code == 0 ? T_X_FAILED : T_Y_FAILED), nullptr, ui_text(T_FAULT_HINT), 1);
            load(ui_main_screen_obj());
            break;
        case 2:
            shaper_x_done(false);
            break;
        case 5:
            shaper_x_done(true);
            break;
        case 7:
            // Only this code opens the way on; on_shaper_loaded and ui_guide_shaper_start both
            // close it again.
            set_shaper_finish(true);
            break;
        default:
            break;
        }
    }
}
