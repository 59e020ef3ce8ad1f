// The slicer's settings of the file being printed, as the metadata reader
// finds them in the file's comments. A plain record handed around by value;
// every field is zero until set, and every text ends with its terminator.
#pragma once

#include <cstdint>

constexpr int SLICE_PARAM_TEXT_SIZE = 64;

// slicer_type values.
constexpr int32_t SLICER_PRUSA = 0;
constexpr int32_t SLICER_MAKER = 1;
constexpr int32_t SLICER_NOT_SUPPORTED = 2;

struct SliceParam {
    uint32_t total_layers;
    int64_t estimated_time;  // seconds
    char filament_type[SLICE_PARAM_TEXT_SIZE];
    double layer_height;  // mm
    int32_t fill_density;  // percent, integer part
    char brim_type[SLICE_PARAM_TEXT_SIZE];
    int32_t support_material_auto;
    char printer_settings_id[SLICE_PARAM_TEXT_SIZE];
    double filament_retract_length;  // mm
    double bed_temperature;  // degrees C, integer part
    double temperature;  // nozzle degrees C, integer part
    double perimeters;
    double perimeter_extrusion_width;  // mm
    double travel_speed;  // mm/s
    double perimeter_speed;  // mm/s
    double size_x;  // mm
    double size_y;
    double size_z;
    double used_filament;  // as the slicer writes it
    int32_t slicer_type;
};

// An all-zero record (the value of every field before a file is read).
inline SliceParam slice_param_zero()
{
    return SliceParam{};
}

// Copies at most 63 bytes of text into a text field and terminates it.
void slice_param_set_text(char (&field)[SLICE_PARAM_TEXT_SIZE], const char* text);
