// The interface with the Tools tab's and the move page's pictures in place
// (so image buttons take their sizes), the heaters' values set by the test
// and the table's direct writes recorded, and settings as the factory
// configuration gives them: feed rates of 300 mm/min, a 5 mm push before a
// retraction, [extruder] max_temp 285 and [heater_bed] max_temp 125.
#pragma once

#include "host/command_queues.h"
#include "screens/popups/ui_entry_screen.h"
#include "screens/popups/ui_keypad.h"
#include "screens/ui_main_screen.h"
#include "screens/ui_pending_links.h"
#include "screens/tools/ui_tools.h"
#include "tests/screens/ui_popup_fixture.h"
#include "tests/screens/ui_test_helpers.h"

#include <string>
#include <vector>

struct FakeHeaters {
    double nozzle = 0, nozzle_target = 0, bed = 0, bed_target = 0;
    // "nozzle_target 270", "bed_target 60", "abort"
    std::vector<std::string> calls;
};

inline FakeHeaters& fake_heaters()
{
    static FakeHeaters heaters;
    return heaters;
}

inline const std::vector<std::string>& tools_pictures()
{
    static const std::vector<std::string> names = {
        "tools_preheat.png", "tools_preheat_pressed.png", "tools_nozzle.png", "tools_nozzle_pressed.png",
        "tools_expand.png", "tools_expand_pressed.png", "move_x_add.png", "move_x_add_pressed.png",
        "move_x_reduce.png", "move_x_reduce_pressed.png", "move_y_add.png", "move_y_add_pressed.png",
        "move_y_reduce.png", "move_y_reduce_pressed.png", "move_z_add.png", "move_z_add_pressed.png",
        "move_z_reduce.png", "move_z_reduce_pressed.png", "move_home.png", "move_home_pressed.png",
        "move_all_homing.png", "move_disable_motor.png", "setting_back_icon.png", "213.png", "85.png", "86.png",
        "87.png", "88.png", "89.png", "92.png", "93.png"};
    return names;
}

struct UiToolsFixture : UiPopupFixture {
    UiToolsFixture()
    {
        lay_out_pictures(root, tools_pictures());
        lv_img_cache_invalidate_src(nullptr);
        fake_heaters() = FakeHeaters{};
        ui_printer_api.get_nozzle_temp = [](double* out) { *out = fake_heaters().nozzle; };
        ui_printer_api.get_nozzle_target = [](double* out) { *out = fake_heaters().nozzle_target; };
        ui_printer_api.get_bed_temp = [](double* out) { *out = fake_heaters().bed; };
        ui_printer_api.get_bed_target = [](double* out) { *out = fake_heaters().bed_target; };
        ui_printer_api.set_nozzle_target = [](const int* degrees) {
            fake_heaters().calls.push_back("nozzle_target " + std::to_string(*degrees));
        };
        ui_printer_api.set_bed_target = [](const int* degrees) {
            fake_heaters().calls.push_back("bed_target " + std::to_string(*degrees));
        };
        ui_printer_api.abort_motion = [] { fake_heaters().calls.push_back("abort"); };
        UiStartupSettings settings{};
        settings.sound = 1;
        settings.extrude_speed = 300;
        settings.retract_speed = 300;
        settings.retract_extrude_length = 5;
        settings.nozzle_max_temp = 285;
        settings.bed_max_temp = 125;
        ui_settings_import(settings);
        // The Tools tab of the main screen, as the user opens it.
        screens.ui.tap(ui_main_tab_icon(UI_MAIN_TAB_TOOLS));
        screens.ui.advance(10);
        ui_print_started = 0;
        ui_keypad_result_field = 0;
        take_lines(highest_priority_command_queue);
        screens.pass();
        ui_sent_gcode();
    }
    ~UiToolsFixture() override
    {
        register_ui_callbacks();
        ui_print_started = 0;
        ui_keypad_result_field = 0;
        take_lines(highest_priority_command_queue);
    }

    // A tap on the sub-tab's icon of the Tools tab bar.
    void show_subtab(int index)
    {
        lv_obj_t* bar = lv_tabview_get_tab_btns(ui_tools_tabview());
        screens.ui.tap(lv_obj_get_child(bar, index));
        screens.ui.advance(10);
    }
    // A tap on a shown object, then a pass of the interface.
    void tap(lv_obj_t* obj)
    {
        screens.ui.tap(obj);
        screens.pass();
    }
    // The open box's button of a choice (0 first).
    static lv_obj_t* box_button(int choice)
    {
        PopupWidgets* widgets = ui_popup_ring_state().widgets;
        return widgets != nullptr ? widgets->buttons[choice] : nullptr;
    }
};
