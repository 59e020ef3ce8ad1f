#include "sim/operator/operator_screen.h"

#include "ui/lvgl/lvgl.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex mutex;
std::condition_variable shown_changed;
unsigned asked = 0;  // requests made
unsigned shown = 0;  // requests the interface's thread has shown

void box(lv_obj_t* screen, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, uint32_t rgb)
{
    lv_obj_t* obj = lv_obj_create(screen);
    lv_obj_remove_style_all(obj);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(obj, lv_color_hex(rgb), 0);
}

void show_test_screen()
{
    lv_obj_t* previous = lv_scr_act();
    lv_obj_t* screen = lv_obj_create(nullptr);
    lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    const lv_coord_t w = lv_disp_get_hor_res(nullptr);
    const lv_coord_t h = lv_disp_get_ver_res(nullptr);
    box(screen, 0, 0, static_cast<lv_coord_t>(w / 2), static_cast<lv_coord_t>(h / 2), 0xFF0000);
    box(screen, static_cast<lv_coord_t>(w / 2), 0, static_cast<lv_coord_t>(w - w / 2), static_cast<lv_coord_t>(h / 2),
        0x00FF00);
    box(screen, 0, static_cast<lv_coord_t>(h / 2), w, static_cast<lv_coord_t>(h - h / 2), 0x0000FF);
    lv_scr_load(screen);
    // An earlier test screen goes; the interface's own screens stay.
    if (previous != nullptr && lv_obj_get_user_data(previous) == &asked)
        lv_obj_del(previous);
    lv_obj_set_user_data(screen, &asked);
    lv_refr_now(nullptr);
}

void poll(lv_timer_t*)
{
    unsigned wanted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wanted = asked;
        if (wanted == shown)
            return;
    }
    show_test_screen();
    std::lock_guard<std::mutex> lock(mutex);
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
    if (argument != "test")
        return "error screen takes test";
    std::unique_lock<std::mutex> lock(mutex);
    const unsigned mine = ++asked;
    if (!shown_changed.wait_for(lock, std::chrono::seconds(5), [&] { return shown >= mine; }))
        return "error the interface did not show the test screen within 5 s (is its loop running?)";
    return "ok";
}
