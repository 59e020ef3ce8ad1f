// The interface's own copy of the printer settings its screens show and
// change: filled once from the start-up settings, then changed only by the
// screen that owns a field, together with the M-code that persists it.
// UI thread only.
#pragma once

#include "screens/ui_startup_settings.h"

#include <cstdint>

constexpr int UI_SETTINGS_TEXT_SIZE = 50;
// Typed targets stay this far below the heater's configured maximum.
constexpr int UI_TARGET_MARGIN = 15;

struct UiSettings {
    uint8_t ui_key_sound_enabled = 0;
    uint8_t ui_filament_detect_enabled = 0;
    uint8_t ui_wifi_enabled = 1;
    uint8_t ui_cloud_area = 0;  // 0 global, 1 China
    uint8_t ui_cloud_env = 0;   // 0 test, 1 production
    double ui_extrude_speed = 0.0;
    double ui_retract_speed = 0.0;
    double ui_retract_extrude_length = 0.0;
    int ui_screen_off_minutes = 0;  // 999: never
    int ui_nozzle_target_max = 0;
    int ui_bed_target_max = 0;
    double ui_target_spot_x_base = 0.0;
    double ui_target_spot_y_base = 0.0;
    char ui_device_model[UI_SETTINGS_TEXT_SIZE] = {};
    char ui_print_size[UI_SETTINGS_TEXT_SIZE] = {};
    int ui_runout_checks = 0;
    double ui_runout_interval = 0.0;
};

extern UiSettings ui_settings;

// Step 1 of the import: the record's fields from the start-up settings (the
// texts cut to their fields with the terminator).
void ui_settings_fill(UiSettings& settings, const UiStartupSettings& startup);
