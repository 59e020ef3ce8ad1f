// The call-table slots that reach host modules (the rest of the table is in
// ui/ui_printer_api.h, which declares the table and register_ui_callbacks).
#pragma once

#include "ui/ui_printer_api.h"

#include <vector>

void ui_api_set_speed_factor(const int* percent);
void ui_api_get_speed_factor(double* factor);
void ui_api_get_file_size(int* size);
void ui_api_get_file_position(int* position);
void ui_api_get_is_idle(bool* idle);
void ui_api_get_print_duration(double* seconds);
void ui_api_take_print_complete(bool* complete);
void ui_api_get_total_duration(double* seconds);
void ui_api_set_nozzle_target(const int* degrees);
void ui_api_set_bed_target(const int* degrees);
void ui_api_get_nozzle_temp(double* degrees);
void ui_api_get_bed_temp(double* degrees);
// Whether a reading lies within its heater's range (min_temp to max_temp):
// outside it the sensor is open or shorted and the number means nothing.
// True without such a heater.
bool ui_api_nozzle_reading_valid(double degrees);
bool ui_api_bed_reading_valid(double degrees);
void ui_api_get_nozzle_target(double* degrees);
void ui_api_get_bed_target(double* degrees);
void ui_api_send_generic_fan0_text(const char* text);
void ui_api_send_generic_fan1_text(const char* text);
void ui_api_send_generic_fan2_text(const char* text);
void ui_api_get_fan_percent(int* percent);
void ui_api_get_generic_fan0_percent(double* percent);
void ui_api_get_generic_fan1_value(double* value);
void ui_api_get_generic_fan2_value(double* value);
void ui_api_set_fan_value(const int* value);
void ui_api_set_generic_fan0_value(const double* value);
void ui_api_set_generic_fan1_value(const double* value);
void ui_api_set_generic_fan2_value(const double* value);
void ui_api_get_toolhead_position(UiToolheadPosition* position);
void ui_api_get_toolhead_position_vector(std::vector<double>* position);
void ui_api_set_z_rail_value(const int* value);
void ui_api_get_z_offset(double* offset);
void ui_api_set_z_offset(const double* value);
void ui_api_get_stepper_x_enabled(bool* enabled);
void ui_api_get_stepper_y_enabled(bool* enabled);
void ui_api_get_stepper_z_enabled(bool* enabled);
void ui_api_get_stepper_z_enabled_2(bool* enabled);
void ui_api_abort_motion();
void ui_api_stop_filament_load();
void ui_api_get_shaper_calibrated(bool* calibrated);
void ui_api_get_pid_calibrated(bool* calibrated);
void ui_api_get_flow_calibrated(bool* calibrated);
void ui_api_set_shaper_calibrated(const bool* calibrated);
void ui_api_set_pid_calibrated(const bool* calibrated);
void ui_api_set_flow_calibrated(const int* calibrated);
void ui_api_get_pressure_advance(double* advance);
void ui_api_get_pause_resume_flag(bool* flag);
void ui_api_set_pause_resume_flag(const bool* flag);
void ui_api_set_pressure_advance(const double* advance);
void ui_api_get_flow_line_length(double* length);
void ui_api_get_flow_line_space(double* space);
void ui_api_set_flow_line_length(const double* length);
void ui_api_set_flow_line_space(const double* space);
void ui_api_save_config_files();
void ui_api_set_target_spot_x(const double* x);
void ui_api_set_target_spot_y(const double* y);
void ui_api_get_target_spot_x(double* x);
void ui_api_get_target_spot_y(double* y);
void ui_api_save_target_spot();
void ui_api_load_target_spot();
void ui_api_probe_target_spot();

// Functions of the same unit that no slot holds: the input shaper's
// options, the nozzle's PID gains, the accelerometer chips by name.
void ui_api_get_input_shaper(char* type_x, double* freq_x, char* type_y, double* freq_y);
void ui_api_set_input_shaper(const char* type_x, double freq_x, const char* type_y, double freq_y);
void ui_api_get_extruder_pid(double* kp, double* ki, double* kd);
void ui_api_get_accel_fault(const char* chip, int* fault);
void ui_api_set_accel_fault(const char* chip, const int* fault);
void ui_api_list_accel_chips(const char** names);
