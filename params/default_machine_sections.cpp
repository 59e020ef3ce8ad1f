// The default machine M8801 writes: three axes, the extruder, the heated bed,
// the fans, the input shaper, the resonance tester and the printer section.
// Options these rows do not name keep their values. The Z endstop position is
// written "%f" and the X and Y ones "%d"; the readers accept both.
#include "params/printer_para.h"

#include "host/config_file.h"
#include "host/printer.h"

namespace {

// Selects which ConfigFile setter a row goes through. The switch in write_default_steppers has no
// default branch, so a form added here writes nothing until it gets a case there.
enum class Form { Text, Int, Float };

// One option of the default machine. The form decides which of text and number is read; the other
// holds a filler, so build rows with the helpers below rather than by hand. The strings are not
// copied and must outlive the table, as literals do.
struct DefaultOption {
    const char* section;
    const char* option;
    Form form;
    const char* text;
    // Holds the value for both numeric forms; a double stores whole numbers of int size exactly,
    // so 235 comes back as 235.
    double number;
};

// The input shaper's default frequency: a middle value for the frame of a
// printer of this size; calibration replaces it.
constexpr const char* DEFAULT_SHAPER_FREQ = "50";

// For values passed on character by character, including those that look like numbers, such as
// "50" or the list "115,115,20".
constexpr DefaultOption text(const char* section, const char* option, const char* value)
{
    return {section, option, Form::Text, value, 0.0};
}
// The value must be whole and fit an int: write_default_steppers casts it, so 0.4 given here would
// be written as 0.
constexpr DefaultOption integer(const char* section, const char* option, double value)
{
    return {section, option, Form::Int, "", value};
}
// The helper, not the value, picks the form: max_velocity is the whole number 500 and still goes
// through set_float.
constexpr DefaultOption decimal(const char* section, const char* option, double value)
{
    return {section, option, Form::Float, "", value};
}

constexpr DefaultOption DEFAULT_MACHINE[] = {
    text("stepper_x", "step_pin", "PB6"),
    text("stepper_x", "dir_pin", "PB3"),
    text("stepper_x", "enable_pin", "PE14"),
    integer("stepper_x", "microsteps", 16),
    integer("stepper_x", "full_steps_per_rotation", 200),
    decimal("stepper_x", "step_distance", 0.01),
    text("stepper_x", "endstop_pin", "PG2"),
    integer("stepper_x", "position_endstop", 0),
    integer("stepper_x", "position_max", 235),
    integer("stepper_x", "homing_speed", 50),
    integer("stepper_x", "virtrual_endstop", 0),
    text("stepper_y", "step_pin", "PG9"),
    text("stepper_y", "dir_pin", "PE11"),
    text("stepper_y", "enable_pin", "PG8"),
    integer("stepper_y", "microsteps", 16),
    integer("stepper_y", "full_steps_per_rotation", 200),
    decimal("stepper_y", "step_distance", 0.01),
    text("stepper_y", "endstop_pin", "PE13"),
    integer("stepper_y", "position_endstop", 0),
    integer("stepper_y", "position_max", 235),
    integer("stepper_y", "homing_speed", 50),
    integer("stepper_y", "virtrual_endstop", 0),
    text("stepper_z", "step_pin", "PG15"),
    text("stepper_z", "dir_pin", "PG14"),
    text("stepper_z", "enable_pin", "PG13"),
    integer("stepper_z", "microsteps", 16),
    integer("stepper_z", "full_steps_per_rotation", 200),
    decimal("stepper_z", "step_distance", 0.0025),
    text("stepper_z", "endstop_pin", "PD22"),
    decimal("stepper_z", "position_endstop", 1.0),
    integer("stepper_z", "position_max", 250),
    integer("stepper_z", "homing_speed", 5),
    integer("stepper_z", "virtrual_endstop", 0),
    text("extruder", "step_pin", "PG4"),
    text("extruder", "dir_pin", "PG12"),
    text("extruder", "enable_pin", "PG3"),
    integer("extruder", "microsteps", 16),
    integer("extruder", "full_steps_per_rotation", 200),
    decimal("extruder", "step_distance", 0.002),
    decimal("extruder", "nozzle_diameter", 0.4),
    decimal("extruder", "filament_diameter", 1.75),
    text("extruder", "heater_pin", "PG5"),
    text("extruder", "sensor_pin", "PB13"),
    text("extruder", "sensor_type", "EPCOS 100K B57560G104F"),
    text("extruder", "control", "pid"),
    decimal("extruder", "pid_Kp", 15.4404),
    decimal("extruder", "pid_Ki", 0.728324),
    decimal("extruder", "pid_Kd", 81.83449),
    integer("extruder", "min_temp", 0),
    integer("extruder", "max_temp", 250),
    decimal("extruder", "pressure_advance", 0.03),
    text("heater_bed", "heater_pin", "PC0"),
    text("heater_bed", "sensor_pin", "PB14"),
    text("heater_bed", "sensor_type", "ATC Semitec 104GT-2"),
    text("heater_bed", "control", "pid"),
    decimal("heater_bed", "pid_Kp", 15.4404),
    decimal("heater_bed", "pid_Ki", 0.728324),
    decimal("heater_bed", "pid_Kd", 81.83449),
    integer("heater_bed", "min_temp", 0),
    integer("heater_bed", "max_temp", 130),
    text("fan", "pin", "PG17"),
    text("heater_fan", "pin", "PG16"),
    text("fan_generic", "pin", "PC1"),
    text("input_shaper", "shaper_type_x", "mzv"),
    text("input_shaper", "shaper_freq_x", DEFAULT_SHAPER_FREQ),
    text("input_shaper", "shaper_type_y", "mzv"),
    text("input_shaper", "shaper_freq_y", DEFAULT_SHAPER_FREQ),
    text("resonance_tester", "probe_points", "115,115,20"),
    text("resonance_tester", "accel_chip", "adxl345"),
    integer("resonance_tester", "min_freq", 30),
    integer("resonance_tester", "max_freq", 100),
    integer("resonance_tester", "accel_per_hz", 75),
    integer("resonance_tester", "hz_per_sec", 1),
    integer("resonance_tester", "max_smoothing", 0),
    text("printer", "kinematics", "cartesian"),
    decimal("printer", "max_velocity", 500),
    decimal("printer", "max_accel", 10000),
    integer("printer", "max_z_velocity", 5),
    integer("printer", "max_z_accel", 800),
    decimal("printer", "minimum_z_position", -20),
    integer("printer", "square_corner_velocity", 5),
};

} // namespace

// Applies the whole table, not just the steppers, to the user configuration; the protected one is
// not touched. It neither checks permission nor saves: cmd_M8801 calls settings_allowed before it
// and save_configurations after it.
void Printer_para::write_default_steppers()
{
    ConfigFile& config = *printer_.configfile();
    // Rows are applied from top to bottom, so if a section and option were listed twice, the later
    // row would win.
    for (const DefaultOption& row : DEFAULT_MACHINE) {
        switch (row.form) {
        case Form::Text:
            config.set(row.section, row.option, row.text);
            break;
        case Form::Int:
            // The cast drops any fraction; the Int rows are all whole numbers, so nothing is lost.
            config.set_int(row.section, row.option, static_cast<int>(row.number));
            break;
        case Form::Float:
            config.set_float(row.section, row.option, row.number);
            break;
        }
    }
}
