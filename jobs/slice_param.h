// What the slicer wrote about the file being printed: read from the file's
// comments by the metadata reader, carried by the print statistics in every
// snapshot and reported to the cloud. A plain record passed by value.
#pragma once

#include <cstdint>

struct SliceParam {
    uint32_t total_layers = 0;
    int64_t estimated_time = 0;  // seconds
    char filament_type[64] = {};
    double layer_height = 0.0;
    int32_t fill_density = 0;
    char brim_type[64] = {};
    int32_t support_material_auto = 0;
    char printer_settings_id[64] = {};
    double filament_retract_length = 0.0;
    double bed_temperature = 0.0;  // °C, integer part
    double temperature = 0.0;      // nozzle °C, integer part
    double perimeters = 0.0;
    double perimeter_extrusion_width = 0.0;
    double travel_speed = 0.0;
    double perimeter_speed = 0.0;
    double size_x = 0.0;
    double size_y = 0.0;
    double size_z = 0.0;
    double used_filament = 0.0;
    int32_t slicer_type = 0;  // 0 PrusaSlicer, 1 the maker's slicer, 2 not supported
};
