/*
 * Builds one StartupSettings by value from two configurations, naming a fallback with each read.
 * Numbers are converted to the type of their field, and the interface's texts pass through
 * copy_to_field into fixed arrays. No state is kept between calls.
 */
#include "app/startup_settings.h"

#include "host/config_file.h"

#include <climits>
#include <cstring>

void copy_to_field(const std::string& text, char* field, size_t n)
{
    // n counts the terminator and must be at least 1, since n - 1 would wrap at 0. With n = 4,
    // "abcdef" gives length 3 and is stored as "abc".
    size_t length = text.size() < n - 1 ? text.size() : n - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

StartupSettings read_startup_settings(const ConfigFile& user, const ConfigFile& factory_protected)
{
    StartupSettings s;
    s.wifi = user.read_int("system", "wifi", 1);
    s.language = user.read_int("system", "language", 1);
    s.boot = user.read_int("system", "boot", 0);
    s.device_cfg_version = user.read_string("system", "device_cfg_version", "0.0.0");

    UiStartupSettings& ui = s.ui;
    // Clears the bytes that the shorter texts below leave unused; it must come before the
    // assignments, which it would otherwise wipe.
    std::memset(&ui, 0, sizeof ui);
    ui.sound = user.read_int("system", "sound", 0) != 0;
    ui.material_breakage_detection = user.read_int("system", "material_breakage_detection", 0) != 0;
    // Same key and fallback as s.wifi, but reduced to a flag: 2 stays 2 there and becomes true
    // here.
    ui.wifi = user.read_int("system", "wifi", 1) != 0;
    ui.camera_stream = user.read_int("system", "aws_webrtc", 1) != 0;
    // The cast keeps the low eight bits, so 256 would become 0.
    ui.area = static_cast<uint8_t>(user.read_int("system", "area", 1));
    ui.run_mode = static_cast<uint8_t>(user.read_int("system", "run_mode", 0));
    ui.extrude_speed = user.read_float("system", "extrude_speed", 300);
    ui.retract_speed = user.read_float("system", "retract_speed", 300);
    ui.retract_extrude_length = user.read_float("system", "retract_extrude_length", 5);
    ui.screen_off_time = user.read_int("system", "screen_off_time", 20);
    ui.nozzle_max_temp = user.read_int("extruder", "max_temp", 285);
    ui.bed_max_temp = user.read_int("heater_bed", "max_temp", 125);
    ui.leveling_target_x = factory_protected.read_float("auto_leveling", "target_spot_x", 66);
    ui.leveling_target_y = factory_protected.read_float("auto_leveling", "target_spot_y", 250);
    ui.material_breakage_retries = user.read_int("system", "material_breakage_retries", 2);
    ui.material_breakage_interval = user.read_float("system", "material_breakage_interval", 3);
    copy_to_field(user.read_string("system", "device_model", "Brindlex tarqo 2"), ui.device_model,
                  sizeof ui.device_model);
    copy_to_field(user.read_string("system", "print_size", "-"), ui.print_size, sizeof ui.print_size);
    return s;
}
