// The table of functions through which the touch screen (and the print-job
// service that the screen polls) reaches the printer host: 72 slots in a fixed
// order, of which 47 and 48 stay null. The process entry fills it once with
// register_ui_callbacks before any screen is built; afterwards it is only read.
//
// Conventions: a G-code slot takes one line without line end (a null line
// throws std::logic_error and queues nothing); a getter writes its result
// through its pointer, a setter reads its value through its pointer. Every
// slot runs on the calling thread and never waits for the host: lines go
// through the host's inboxes, values are read and written where the host
// module keeps them for other threads.
//
// The slots that only hand text to the host are defined here; those that reach
// host modules live at the floor that sees those modules (screens/), which
// also defines register_ui_callbacks.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

// Slot 9's record: the tool head's commanded position.
struct UiToolheadPosition {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double e = 0.0;
};

struct UiPrinterApi {
    void (*store_and_send_gcode)(const char* line) = nullptr;               // slot 0
    void (*store_gcode_and_wake)(const char* line) = nullptr;               // slot 1
    void (*send_gcode)(const char* line) = nullptr;                         // slot 2
    void (*send_gcode_urgent)(const char* line) = nullptr;                  // slot 3
    void (*set_speed_factor)(const int* percent) = nullptr;                 // slot 4
    void (*get_speed_factor)(double* factor) = nullptr;                     // slot 5
    void (*get_file_size)(int* size) = nullptr;                             // slot 6
    void (*get_is_idle)(bool* idle) = nullptr;                              // slot 7
    void (*get_file_position)(int* position) = nullptr;                     // slot 8
    void (*get_toolhead_position)(UiToolheadPosition* position) = nullptr;  // slot 9
    void (*get_print_duration)(double* seconds) = nullptr;                  // slot 10
    void (*clear_gcode_queue)() = nullptr;                                  // slot 11
    void (*set_nozzle_target)(const int* degrees) = nullptr;                // slot 12
    void (*nop_a)() = nullptr;                                              // slot 13
    void (*set_bed_target)(const int* degrees) = nullptr;                   // slot 14
    void (*get_nozzle_temp)(double* degrees) = nullptr;                     // slot 15
    void (*nop_b)() = nullptr;                                              // slot 16
    void (*get_bed_temp)(double* degrees) = nullptr;                        // slot 17
    void (*get_nozzle_target)(double* degrees) = nullptr;                   // slot 18
    void (*nop_c)() = nullptr;                                              // slot 19
    void (*get_bed_target)(double* degrees) = nullptr;                      // slot 20
    void (*queue_gcode)(const char* line) = nullptr;                        // slot 21
    void (*set_fan_percent)(const int* percent) = nullptr;                  // slot 22
    void (*send_generic_fan0_text)(const char* text) = nullptr;             // slot 23
    void (*send_generic_fan1_text)(const char* text) = nullptr;             // slot 24
    void (*send_generic_fan2_text)(const char* text) = nullptr;             // slot 25
    void (*get_fan_percent)(int* percent) = nullptr;                        // slot 26
    void (*get_generic_fan0_percent)(double* percent) = nullptr;            // slot 27
    void (*get_generic_fan1_value)(double* value) = nullptr;                // slot 28
    void (*get_generic_fan2_value)(double* value) = nullptr;                // slot 29
    void (*set_fan_value)(const int* value) = nullptr;                      // slot 30
    void (*set_generic_fan0_value)(const double* value) = nullptr;          // slot 31
    void (*set_generic_fan1_value)(const double* value) = nullptr;          // slot 32
    void (*set_generic_fan2_value)(const double* value) = nullptr;          // slot 33
    void (*get_toolhead_position_vector)(std::vector<double>* position) = nullptr;  // slot 34
    void (*take_print_complete)(bool* complete) = nullptr;                  // slot 35
    void (*set_z_rail_value)(const int* value) = nullptr;                   // slot 36
    void (*get_shaper_calibrated)(bool* calibrated) = nullptr;              // slot 37
    void (*get_pid_calibrated)(bool* calibrated) = nullptr;                 // slot 38
    void (*get_flow_calibrated)(bool* calibrated) = nullptr;                // slot 39
    void (*set_shaper_calibrated)(const bool* calibrated) = nullptr;        // slot 40
    void (*set_pid_calibrated)(const bool* calibrated) = nullptr;           // slot 41
    void (*set_flow_calibrated)(const int* calibrated) = nullptr;           // slot 42
    void (*get_stepper_x_enabled)(bool* enabled) = nullptr;                 // slot 43
    void (*get_stepper_y_enabled)(bool* enabled) = nullptr;                 // slot 44
    void (*get_stepper_z_enabled)(bool* enabled) = nullptr;                 // slot 45
    void (*get_stepper_z_enabled_2)(bool* enabled) = nullptr;               // slot 46
    void (*reserved_47)() = nullptr;                                        // slot 47, never set
    void (*reserved_48)() = nullptr;                                        // slot 48, never set
    void (*get_total_duration)(double* seconds) = nullptr;                  // slot 49
    void (*get_pressure_advance)(double* advance) = nullptr;                // slot 50
    void (*set_pressure_advance)(const double* advance) = nullptr;          // slot 51
    void (*get_flow_line_length)(double* length) = nullptr;                 // slot 52
    void (*get_flow_line_space)(double* space) = nullptr;                   // slot 53
    void (*set_flow_line_length)(const double* length) = nullptr;           // slot 54
    void (*set_flow_line_space)(const double* space) = nullptr;             // slot 55
    void (*save_config_files)() = nullptr;                                  // slot 56
    void (*get_z_offset)(double* offset) = nullptr;                         // slot 57
    void (*set_z_offset)(const double* offset) = nullptr;                   // slot 58
    void (*save_z_offset)(const double* offset) = nullptr;                  // slot 59
    void (*probe_target_spot)() = nullptr;                                  // slot 60
    void (*set_target_spot_x)(const double* x) = nullptr;                   // slot 61
    void (*set_target_spot_y)(const double* y) = nullptr;                   // slot 62
    void (*save_target_spot)() = nullptr;                                   // slot 63
    void (*load_target_spot)() = nullptr;                                   // slot 64
    void (*get_pause_resume_flag)(bool* flag) = nullptr;                    // slot 65
    void (*set_pause_resume_flag)(const bool* flag) = nullptr;              // slot 66
    void (*abort_motion)() = nullptr;                                       // slot 67
    void (*stop_filament_load)() = nullptr;                                 // slot 68
    void (*get_target_spot_x)(double* x) = nullptr;                         // slot 69
    void (*get_target_spot_y)(double* y) = nullptr;                         // slot 70
    void (*apply_max_accel)() = nullptr;                                    // slot 71
};

// 72 slots of one function pointer each, in slot order.
constexpr int UI_PRINTER_API_SLOTS = 72;
static_assert(sizeof(UiPrinterApi) == UI_PRINTER_API_SLOTS * sizeof(void (*)()), "one pointer per slot");

extern UiPrinterApi ui_printer_api;

// Fills every slot but 47 and 48, once, on the main thread, before the first
// screen is built. Defined with the slots that reach host modules (screens/).
void register_ui_callbacks();
// Fills the slots defined at this floor (the G-code hand-over, 0 1 2 3 11 13
// 16 19 21 22 59 71) into a table; register_ui_callbacks starts with it.
void ui_api_register_gcode_slots(UiPrinterApi& api);

// The G-code hand-over slots of this floor.
void ui_api_store_and_send_gcode(const char* line);
void ui_api_store_gcode_and_wake(const char* line);
void ui_api_send_gcode(const char* line);
void ui_api_send_gcode_urgent(const char* line);
void ui_api_clear_gcode_queue();
void ui_api_nop_a();
void ui_api_nop_b();
void ui_api_nop_c();
void ui_api_queue_gcode(const char* line);
void ui_api_set_fan_percent(const int* percent);
// Persists a Z offset the user sees: "M8233 S<-value> P0", then "M8800", in
// one hand-over.
void ui_api_save_z_offset(const double* value);

// Re-applies the tool head's acceleration limit before a print: queues
// "M204 S%.2f" with the current max_accel on the highest-priority queue, which
// clearing the UI queue leaves alone. Without a source of the value, or when
// it gives no positive value (no tool head yet), nothing is queued.
void ui_api_apply_max_accel();
// The process entry names where the current max_accel is read from; the
// function runs on the caller's thread and must be thread-safe.
void ui_api_set_max_accel_source(std::function<double()> source);

// The resonance tester's "calibrated" flag, which the vibration pages read
// and clear: the tester names its flag while it lives (null: none). Any
// thread; without a flag the getter answers false and the setter does nothing.
void ui_api_set_shaper_calibrated_flag(std::atomic<bool>* flag);
// Forgets the flag when it is the one named (its owner goes).
void ui_api_release_shaper_calibrated_flag(std::atomic<bool>* flag);
bool ui_api_shaper_calibrated();
void ui_api_set_shaper_calibrated(bool value);

// The line slot 0 or slot 1 stored last.
std::string ui_api_last_command();
