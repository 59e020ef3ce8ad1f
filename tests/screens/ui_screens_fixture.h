// The interface built on the UI library's fake clock: every screen created by
// ui_init on the test's device root (with the interface's font laid out), the
// G-code the screens hand the host taken from the host's UI inbox, and the
// buzzer on so that clicks can be heard.
#pragma once

#include "host/command_queues.h"
#include "platform/buzzer.h"
#include "sim/devices/device_layout.h"
#include "screens/ui_runtime.h"
#include "tests/support/ui_harness.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The lines handed to the host since the last call.
inline std::vector<std::string> ui_sent_gcode()
{
    std::vector<std::string> lines;
    std::string line;
    while (ui_command_queue.pop_front(&line))
        lines.push_back(line);
    return lines;
}

struct UiScreens {
    // Closes the fonts once the library has gone.
    struct Fonts {
        ~Fonts() { lv_freetype_destroy(); }
    } fonts;
    UiHarness ui;

    explicit UiScreens(int key_sound = 1)
    {
        EXPECT_TRUE(sim_lay_out_font());
        register_ui_callbacks();
        ui_command_queue.clear();
        buzzer_reset();
        buzzer_init();
        ui_init();
        UiStartupSettings settings{};
        settings.sound = static_cast<uint8_t>(key_sound);
        ui_settings_import(settings);
    }
    ~UiScreens()
    {
        ui_core_queue.reset();
        ui_status_bar.obj = nullptr;
        ui_command_queue.clear();
        buzzer_reset();
    }

    // One pass of the UI loop: the screens' work, then the library's.
    void pass()
    {
        ui_update();
        ui.advance(10);
    }
    void show(const char* screen)
    {
        lv_disp_load_scr(ui_screen_named(screen));
        ui.advance(10);
    }
    const char* shown() { return ui_screen_name(lv_scr_act()); }
    bool tap_text(const char* text)
    {
        lv_obj_t* obj = UiHarness::find_by_text(text);
        if (obj == nullptr)
            return false;
        ui.tap(UiHarness::centre(obj));
        return true;
    }
};
