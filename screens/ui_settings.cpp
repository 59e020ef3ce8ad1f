/*
 * Copies the start-up record into the settings that the screens work with, adjusting a few values
 * on the way. The sound flag is reduced to 0 or 1, the temperature limits are lowered by a margin
 * and the texts are cut to their fields, while the other fields taken over pass through unchanged.
 * The shared instance holds its declared defaults until it is filled.
 */
#include "screens/ui_settings.h"

#include <cstring>

UiSettings ui_settings;

namespace {

// The source may fill its array without a terminator, so the scan stops at its capacity. A
// print_size using all 54 bytes measures 54, is cut to 49, and gets its terminator at index 49,
// the field's last byte.
void copy_text(char (&field)[UI_SETTINGS_TEXT_SIZE], const char* text, size_t capacity)
{
    size_t length = strnlen(text, capacity);
    if (length > UI_SETTINGS_TEXT_SIZE - 1)
        length = UI_SETTINGS_TEXT_SIZE - 1;
    std::memcpy(field, text, length);
    field[length] = '\0';
}

} // namespace

void ui_settings_fill(UiSettings& settings, const UiStartupSettings& startup)
{
    settings.ui_key_sound_enabled = startup.sound != 0 ? 1 : 0;
    settings.ui_filament_detect_enabled = startup.material_breakage_detection;
    settings.ui_wifi_enabled = startup.wifi;
    settings.ui_cloud_area = startup.area;
    settings.ui_cloud_env = startup.run_mode;
    settings.ui_extrude_speed = startup.extrude_speed;
    settings.ui_retract_speed = startup.retract_speed;
    settings.ui_retract_extrude_length = startup.retract_extrude_length;
    settings.ui_screen_off_minutes = startup.screen_off_time;
    // A configured maximum of 300 gives a highest typed target of 300 - 15 = 285; the bed limit
    // follows the same rule.
    settings.ui_nozzle_target_max = startup.nozzle_max_temp - UI_TARGET_MARGIN;
    settings.ui_bed_target_max = startup.bed_max_temp - UI_TARGET_MARGIN;
    settings.ui_target_spot_x_base = startup.leveling_target_x;
    settings.ui_target_spot_y_base = startup.leveling_target_y;
    copy_text(settings.ui_device_model, startup.device_model, sizeof startup.device_model);
    copy_text(settings.ui_print_size, startup.print_size, sizeof startup.print_size);
    settings.ui_runout_checks = startup.material_breakage_retries;
    settings.ui_runout_interval = startup.material_breakage_interval;
}
