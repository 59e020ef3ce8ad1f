// The slicer's settings of the file being printed, as the metadata reader
// finds them in the file's comments; carried by the print statistics in every
// snapshot and reported to the cloud. A plain record handed around by value;
// every field is zero until set, and every text ends with its terminator.
#pragma once

#include <cstdint>

constexpr int SLICE_PARAM_TEXT_SIZE = 64;

// slicer_type values.
constexpr int32_t SLICER_PRUSA = 0;
constexpr int32_t SLICER_MAKER = 1;
constexpr int32_t SLICER_NOT_SUPPORTED = 2;

struct SliceParam {
    uint32_t total_layers = 0;
    int64_t estimated_time = 0;  // seconds
    char filament_type[SLICE_PARAM_TEXT_SIZE] = {};
    double layer_height = 0.0;  // mm
    int32_t fill_density = 0;  // percent, integer part
    char brim_type[SLICE_PARAM_TEXT_SIZE] = {};
    int32_t support_material_auto = 0;
    char printer_settings_id[SLICE_PARAM_TEXT_SIZE] = {};
    double filament_retract_length = 0.0;  // mm
    double bed_temperature = 0.0;  // degrees C, integer part
    double temperature = 0.0;  // nozzle degrees C, integer part
    double perimeters = 0.0;
    double perimeter_extrusion_width = 0.0;  // mm
    double travel_speed = 0.0;  // mm/s
    double perimeter_speed = 0.0;  // mm/s
    double size_x = 0.0;  // mm
    double size_y = 0.0;
    double size_z = 0.0;
    double used_filament = 0.0;  // as the slicer writes it
    int32_t slicer_type = SLICER_PRUSA;
};

// An all-zero record (the value of every field before a file is read).
inline SliceParam slice_param_zero()
{
    return SliceParam{};
}

// Copies at most 63 bytes of text into a text field and terminates it.
void slice_param_set_text(char (&field)[SLICE_PARAM_TEXT_SIZE], const char* text);
