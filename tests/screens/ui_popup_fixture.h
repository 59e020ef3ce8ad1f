// The interface on the harness with the popup pictures in place (so image
// buttons take their sizes), the boxes' printer links recorded instead of
// sent, and the choices handed to result callbacks kept in order.
#pragma once

#include "screens/popups/ui_popup.h"
#include "screens/popups/ui_popup_dialogs.h"
#include "screens/ui_texts.h"
#include "sim/pictures/picture_table.h"
#include "tests/screens/ui_screens_fixture.h"
#include "tests/support/temp_root.h"
#include "ui/lvgl/img/lv_fs.h"
#include "ui/lvgl/img/lv_img_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

struct PopupChoice {
    std::string text;
    int choice;
};

// What the boxes asked of the printer, one line each ("speed 130",
// "fan 40", "z_set -0.10", "z_save -0.15", "gcode M8800", "report",
// "sort_local 2 0").
inline std::vector<std::string>& popup_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

inline int& popup_fan_reading()
{
    static int percent = 0;
    return percent;
}

inline void popup_call(const char* fmt, double value)
{
    char line[64];
    std::snprintf(line, sizeof line, fmt, value);
    popup_calls().push_back(line);
}

// Lays the named pictures out under the device root's images folder.
inline void lay_out_pictures(const TempDeviceRoot& root, const std::vector<std::string>& names)
{
    std::filesystem::create_directories(root.path("/app/resources/images"));
    for (const std::string& name : names) {
        const sim_pictures::PictureSpec* spec = sim_pictures::find_picture(name);
        ASSERT_NE(spec, nullptr) << name;
        ASSERT_TRUE(sim_pictures::write_picture(*spec, root.path("/app/resources/images/" + name))) << name;
    }
}

// Pictures laid out under the device root and read through the "S:" drive
// (so that images take their sizes) for the holder's lifetime; the decoded
// ones leave the cache with it.
struct UiPictures {
    UiPictures(const TempDeviceRoot& root, const std::vector<std::string>& names)
    {
        lay_out_pictures(root, names);
        lv_fs_stdio_init();
        lv_img_cache_invalidate_src(nullptr);
    }
    ~UiPictures() { lv_img_cache_invalidate_src(nullptr); }
    UiPictures(const UiPictures&) = delete;
    UiPictures& operator=(const UiPictures&) = delete;
};

inline const std::vector<std::string>& popup_pictures()
{
    static const std::vector<std::string> names = {
        "46.png", "47.png", "49.png", "78.png", "79.png", "80.png", "81.png", "82.png", "83.png", "84.png",
        "212.png", "239.png", "240.png", "common_cancel.png", "common_cancel_pressed.png", "common_confirm.png",
        "common_confirm_pressed.png", "common_confirm2.png", "common_confirm2_pressed.png", "common_add.png",
        "common_add_pressed.png", "common_reduce.png", "common_reduce_pressed.png", "common_switch_off.png",
        "common_switch_on.png"};
    return names;
}

struct UiPopupFixture : ::testing::Test {
    TempDeviceRoot root;
    bool pictures = (lay_out_pictures(root, popup_pictures()), true);
    UiScreens screens;

    static std::vector<PopupChoice>& choices_store()
    {
        static std::vector<PopupChoice> store;
        return store;
    }
    std::vector<PopupChoice>& choices = choices_store();

    static void record_choice(PopupRequest* request, int choice)
    {
        choices_store().push_back(PopupChoice{request->text, choice});
    }

    UiPopupFixture()
    {
        // The pictures' sizes are read through the "S:" drive, which the
        // drawing half registers on the device.
        lv_fs_stdio_init();
        lv_img_cache_invalidate_src(nullptr);
        choices.clear();
        popup_calls().clear();
        popup_fan_reading() = 0;
        ui_language = UI_LANGUAGE_ENGLISH;
        ui_speed_mode = 1;
        ui_speed_percent = 100;
        ui_popup_speed_choice = 1;
        ui_popup_sort_key_choice = 1;
        ui_popup_sort_order_choice = 1;
        ui_files_sort_target = 1;
        ui_filament_detect_enabled = 1;
        ui_printing_z_offset = 0;
        ui_popup_links.set_speed_factor = [](int p) { popup_call("speed %.0f", p); };
        ui_popup_links.get_fan_percent = [] { return popup_fan_reading(); };
        ui_popup_links.set_fan_percent = [](int p) { popup_call("fan %.0f", p); };
        ui_popup_links.set_z_offset = [](double v) { popup_call("z_set %.2f", v); };
        ui_popup_links.save_z_offset = [](double v) { popup_call("z_save %.2f", v); };
        ui_popup_links.send_gcode = [](const char* line) { popup_calls().push_back(std::string("gcode ") + line); };
        ui_popup_links.request_settings_report = [] { popup_calls().push_back("report"); };
        ui_popup_links.apply_local_sort = [](int key, int order) {
            popup_calls().push_back("sort_local " + std::to_string(key) + " " + std::to_string(order));
        };
        ui_popup_links.apply_usb_sort = [](int key, int order) {
            popup_calls().push_back("sort_usb " + std::to_string(key) + " " + std::to_string(order));
        };
    }
    ~UiPopupFixture() override
    {
        ui_popup_dismiss_all();
        ui_popup_links_reset();
        ui_language = UI_LANGUAGE_ENGLISH;
        lv_img_cache_invalidate_src(nullptr);
    }

    // A visible label of the open box with exactly this text.
    static bool box_shows(const char* text)
    {
        lv_obj_t* box = ui_popup_ring_state().box;
        if (box == nullptr)
            return false;
        lv_obj_t* found = UiHarness::find_by_text(text);
        for (lv_obj_t* o = found; o != nullptr; o = lv_obj_get_parent(o))
            if (o == box)
                return true;
        return false;
    }
    // Popup backdrops on the top layer.
    static int open_boxes()
    {
        int n = 0;
        lv_obj_t* top = lv_layer_top();
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(top); ++i) {
            lv_obj_t* child = lv_obj_get_child(top, static_cast<int32_t>(i));
            if (lv_obj_get_child_cnt(child) > 0 && lv_obj_check_type(lv_obj_get_child(child, 0), &lv_msgbox_class))
                ++n;
        }
        return n;
    }
    // Sends a click to an object as a finger's would end.
    static void click(lv_obj_t* obj) { lv_event_send(obj, LV_EVENT_CLICKED, nullptr); }
};
