// The start-up settings the process entry reads and hands to the interface.
#pragma once

#include <cstdint>

struct UiStartupSettings {
    uint8_t sound;
    uint8_t material_breakage_detection;
    uint8_t wifi;
    uint8_t camera_stream;
    uint8_t area;
    uint8_t run_mode;
    double extrude_speed;
    double retract_speed;
    double retract_extrude_length;
    int32_t screen_off_time;
    int32_t nozzle_max_temp;
    int32_t bed_max_temp;
    double leveling_target_x;
    double leveling_target_y;
    int32_t material_breakage_retries;
    double material_breakage_interval;
    char device_model[50];
    char print_size[54];
};
