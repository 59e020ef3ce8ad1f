/*
 * Takes requests on the channel's thread and draws them on the interface's thread, with two
 * counters under one mutex between them. A request raises the first counter and sleeps; a timer on
 * the interface's loop sees the counters differ, builds and loads a new screen, forces a refresh,
 * then raises the second counter and wakes the sleepers. Library objects are touched only from the
 * timer's side, so the loop must be running for a request to succeed.
 */
#include "sim/operator/operator_screen.h"

#include "screens/ui_runtime.h"
#include "ui/lvgl/lvgl.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable shown_changed;
// Its address also marks the test screens, as their user data.
unsigned asked = 0;  // requests made
unsigned shown = 0;  // requests the interface's thread has shown
// Two requests between polls leave only the later one's choice; both are answered once that screen
// is drawn.
bool widgets_asked = false;  // the last request's screen: the widgets one, or the boxes

void box(lv_obj_t* screen, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, uint32_t rgb)
{
    lv_obj_t* obj = lv_obj_create(screen);
    // Without the theme's border, radius and padding the box fills its exact rectangle; the fill
    // must then be made opaque explicitly.
    lv_obj_remove_style_all(obj);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(obj, lv_color_hex(rgb), 0);
}

void fill_boxes(lv_obj_t* screen)
{
    const lv_coord_t w = lv_disp_get_hor_res(nullptr);
    const lv_coord_t h = lv_disp_get_ver_res(nullptr);
    box(screen, 0, 0, static_cast<lv_coord_t>(w / 2), static_cast<lv_coord_t>(h / 2), 0xFF0000);
    // The right and lower boxes take the remainder, so an odd size leaves no gap: a width of 273
    // splits into 136 and 137.
    box(screen, static_cast<lv_coord_t>(w / 2), 0, static_cast<lv_coord_t>(w - w / 2), static_cast<lv_coord_t>(h / 2),
        0x00FF00);
    box(screen, 0, static_cast<lv_coord_t>(h / 2), w, static_cast<lv_coord_t>(h - h / 2), 0x0000FF);
}

lv_obj_t* image_button(lv_obj_t* screen, lv_coord_t x, lv_coord_t y, const char* released, const char* pressed)
{
    lv_obj_t* btn = lv_imgbtn_create(screen);
    lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_RELEASED, nullptr, released, nullptr);
    lv_imgbtn_set_src(btn, LV_IMGBTN_STATE_PRESSED, nullptr, pressed, nullptr);
    lv_obj_set_pos(btn, x, y);
    return btn;
}

void fill_widgets(lv_obj_t* screen)
{
    lv_obj_t* tv = lv_tabview_create(screen, LV_DIR_TOP, OPERATOR_WIDGETS_TAB_BAR_HEIGHT);
    lv_obj_set_pos(tv, 0, 0);
    lv_obj_set_size(tv, 272, 200);
    for (uint32_t rgb : {0x00FF00u, 0xFF00FFu}) {
        lv_obj_t* tab = lv_tabview_add_tab(tv, "");
        lv_obj_set_style_bg_opa(tab, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(tab, lv_color_hex(rgb), 0);
    }
    lv_tabview_set_act(tv, 0, LV_ANIM_OFF);

    lv_obj_t* bar = lv_bar_create(screen);
    lv_obj_set_pos(bar, 16, 216);
    lv_obj_set_size(bar, 240, 24);
    lv_obj_set_style_radius(bar, 0, LV_PART_MAIN);
    lv_obj_set_style_radius(bar, 0, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x0000FF), LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0xFF0000), LV_PART_INDICATOR);
    // Of the default range 0 to 100, so about 180 of the 240 pixels are filled; without animation
    // the one forced refresh shows the final value.
    lv_bar_set_value(bar, 75, LV_ANIM_OFF);

    image_button(screen, 16, 256, "S:/app/resources/images/35.png", "S:/app/resources/images/41.png");
    image_button(screen, 184, 256, "S:/app/resources/images/36.png", "S:/app/resources/images/42.png");

    lv_obj_t* qr = lv_qrcode_create(screen, OPERATOR_WIDGETS_QR_SIZE, lv_color_black(), lv_color_white());
    lv_obj_set_pos(qr, OPERATOR_WIDGETS_QR_X, OPERATOR_WIDGETS_QR_Y);
    // The length leaves out the terminating zero: 19 characters.
    lv_qrcode_update(qr, OPERATOR_WIDGETS_QR_TEXT, sizeof OPERATOR_WIDGETS_QR_TEXT - 1);
}

// Whether the status bar showed on the interface's screen the first test
// screen replaced: it shows again when a test screen gives way to another.
bool bar_was_shown = false;

void restore_status_bar(lv_event_t*)
{
    if (bar_was_shown && ui_status_bar.obj != nullptr)
        lv_obj_clear_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
}

void show_test_screen(bool widgets)
{
    lv_obj_t* previous = lv_scr_act();
    // Read only when leaving a screen without the mark, since a test screen has itself hidden the
    // bar.
    if (previous == nullptr || lv_obj_get_user_data(previous) != &asked)
        bar_was_shown = ui_status_bar.obj != nullptr && !lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    lv_obj_t* screen = lv_obj_create(nullptr);
    lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    if (widgets)
        fill_widgets(screen);
    else
        fill_boxes(screen);
    // Loading comes before the bar is hidden, because unloading an earlier test screen shows it
    // again, and before that screen is deleted, because it is active until then.
    lv_scr_load(screen);
    // The test screen is checked whole: the status bar, above every screen,
    // steps aside as it does for the guide's pages.
    if (ui_status_bar.obj != nullptr)
        lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    // An earlier test screen goes; the interface's own screens stay.
    if (previous != nullptr && lv_obj_get_user_data(previous) == &asked)
        lv_obj_del(previous);
    lv_obj_set_user_data(screen, &asked);
    lv_obj_add_event_cb(screen, restore_status_bar, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_refr_now(nullptr);
}

void poll(lv_timer_t*)
{
    unsigned wanted;
    bool widgets;
    {
        // The lock is dropped before drawing, so a new request can be entered meanwhile.
        std::lock_guard<std::mutex> lock(mutex);
        wanted = asked;
        widgets = widgets_asked;
        if (wanted == shown)
            return;
    }
    show_test_screen(widgets);
    std::lock_guard<std::mutex> lock(mutex);
    // Stores the count read before drawing: if request 4 arrives while 3 is drawn, 3 is stored and
    // the next poll draws 4.
    shown = wanted;
    shown_changed.notify_all();
}

} // namespace

void operator_screen_start()
{
    lv_timer_create(poll, 20, nullptr);
}

std::string operator_screen_request(const std::string& argument)
{
    if (argument != "test" && argument != "widgets")
        return "error screen takes test or widgets";
    std::unique_lock<std::mutex> lock(mutex);
    const unsigned mine = ++asked;
    widgets_asked = argument == "widgets";
    // The count may skip values, from 4 to 6 say, so request 5 accepts anything from 5 up. A
    // request that times out stays pending and may still be drawn later.
    if (!shown_changed.wait_for(lock, std::chrono::seconds(5), [&] { return shown >= mine; }))
        return "error the interface did not show the test screen within 5 s (is its loop running?)";
    return "ok";
}
