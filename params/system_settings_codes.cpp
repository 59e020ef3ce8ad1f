// The fan, driver, bed-mesh, levelling, probe and system settings, and the
// codes that also hand their value to the running machine. The levelling
// target spot and the probe's offset adjustment live in the protected
// configuration. M8233 and M8253 combine several options and are not rows.
#include "params/settings_code.h"

// Supplies the rows that tie each of these command names to a section, an option and a default,
// for apply_settings_code() to carry out. The builder picked for a row decides how its parameter
// is read and written: as a float, as an int, as a float cut to an int, or as plain text. The
// forwarding rows at the top store their value and then run a command with it, while the other
// rows only change the configuration in memory. Rows wrapped in in_protected() are marked for the
// protected configuration, and the rest keep the printer configuration as their target. The table
// is built on the first call and shared by reference afterwards.
const std::vector<SettingsCode>& system_settings_codes()
{
    // The two fan section names are used by several rows each, so they are spelled once here. The
    // whole text, including the space, is a single section name, and each row copies it into its
    // own string.
    static const char* const HOTEND_FAN = "heater_fan hotend_cooling_fan";
    static const char* const BOARD_FAN = "controller_fan board_cooling_fan";
    // Built once, on the first call; the language makes that initialisation safe against
    // concurrent first calls. A default counts only when the command gives no value and the option
    // has none: M8081 without S on an empty configuration stores 10000 and runs
    // "SET_VELOCITY_LIMIT ACCEL=10000.000000". A forwarding prefix must end right where the number
    // belongs, because the value is appended with nothing between. M8812 with S2.7 stores 2. The
    // mesh rows hold a pair such as "35,6" as one text, so a new value replaces both numbers
    // together.
    static const std::vector<SettingsCode> rows = {
        forwarding_code("M8055", "extruder", "pressure_advance", 0.03, "SET_PRESSURE_ADVANCE ADVANCE="),
        forwarding_code("M8080", "printer", "max_velocity", 500, "SET_VELOCITY_LIMIT VELOCITY="),
        forwarding_code("M8081", "printer", "max_accel", 10000, "SET_VELOCITY_LIMIT ACCEL="),
        forwarding_code("M8084", "printer", "square_corner_velocity", 5,
                        "SET_VELOCITY_LIMIT SQUARE_CORNER_VELOCITY="),

        float_code("M8090", HOTEND_FAN, "heater_temp", 50),
        float_code("M8091", HOTEND_FAN, "fan_speed", 1),
        float_code("M8097", BOARD_FAN, "fan_speed", 1),
        float_code("M8098", BOARD_FAN, "idle_speed", 0),
        float_code("M8099", BOARD_FAN, "idle_timeout", 30),

        int_code("M8100", "tmc2209 stepper_x", "interpolate", 1),
        int_code("M8101", "tmc2209 stepper_y", "interpolate", 1),
        int_code("M8102", "tmc2209 stepper_z", "interpolate", 1),
        int_code("M8103", "tmc2209 extruder", "interpolate", 1),
        int_code("M8104", "tmc2209 stepper_x", "stealthchop_threshold", 999999),
        int_code("M8105", "tmc2209 stepper_y", "stealthchop_threshold", 999999),
        int_code("M8106", "tmc2209 stepper_z", "stealthchop_threshold", 999999),
        int_code("M8107", "tmc2209 extruder", "stealthchop_threshold", 999999),
        float_code("M8108", "tmc2209 stepper_x", "run_current", 0.8),
        float_code("M8109", "tmc2209 stepper_y", "run_current", 0.8),
        float_code("M8110", "tmc2209 stepper_z", "run_current", 0.8),
        float_code("M8111", "tmc2209 extruder", "run_current", 0.8),
        float_code("M8112", "tmc2209 stepper_x", "hold_current", 0.5),
        float_code("M8113", "tmc2209 stepper_y", "hold_current", 0.5),
        float_code("M8114", "tmc2209 stepper_z", "hold_current", 0.5),
        float_code("M8115", "tmc2209 extruder", "hold_current", 0.5),
        int_code("M8116", "tmc2209 stepper_x", "microsteps", 16),
        int_code("M8117", "tmc2209 stepper_y", "microsteps", 16),
        int_code("M8118", "tmc2209 stepper_z", "microsteps", 16),
        int_code("M8119", "tmc2209 extruder", "microsteps", 16),
        int_code("M8120", "tmc2209 stepper_x", "driver_sgthrs", 100),
        int_code("M8121", "tmc2209 stepper_y", "driver_sgthrs", 100),
        int_code("M8122", "tmc2209 stepper_z", "driver_sgthrs", 100),

        float_code("M8200", "bed_mesh", "speed", 120),
        float_code("M8201", "bed_mesh", "horizontal_move_z", 5),
        string_code("M8202", "bed_mesh", "mesh_min", "35,6"),
        string_code("M8203", "bed_mesh", "mesh_max", "200,220"),
        string_code("M8204", "bed_mesh", "probe_count", "5,5"),
        float_code("M8210", "auto_leveling", "bed_mesh_temp", 60),
        float_code("M8211", "auto_leveling", "extruder_temp", 210),
        in_protected(float_code("M8212", "auto_leveling", "target_spot_x", 66)),
        in_protected(float_code("M8213", "auto_leveling", "target_spot_y", 250)),
        float_code("M8214", "auto_leveling", "move_speed", 30),
        float_code("M8215", "auto_leveling", "extrude_length", 50),
        float_code("M8216", "auto_leveling", "extrude_speed", 3),
        float_code("M8217", "auto_leveling", "extruder_pullback_length", 35),
        float_code("M8218", "auto_leveling", "extruder_pullback_speed", 30),
        float_code("M8219", "auto_leveling", "extruder_cool_down_temp", 140),
        float_code("M8220", "auto_leveling", "lifting_after_completion", 15),

        int_code("M8230", "probe", "deactivate_on_each_sample", 1),
        float_code("M8231", "probe", "x_offset", 0),
        float_code("M8232", "probe", "y_offset", 0),
        float_code("M8234", "probe", "speed", 5),
        int_code("M8235", "probe", "samples", 2),
        float_code("M8236", "probe", "sample_retract_dist", 5),
        float_code("M8237", "probe", "lift_speed", 5),
        float_code("M8238", "probe", "samples_tolerance", 0.1),
        float_code("M8239", "probe", "samples_tolerance_retries", 2),
        float_code("M8240", "probe", "move_after_each_sample", 0),
        int_code("M8250", "bed_mesh_probe", "deactivate_on_each_sample", 1),
        float_code("M8251", "bed_mesh_probe", "x_offset", 0),
        float_code("M8252", "bed_mesh_probe", "y_offset", 0),
        float_code("M8254", "bed_mesh_probe", "speed", 3),
        int_code("M8255", "bed_mesh_probe", "samples", 2),
        float_code("M8256", "bed_mesh_probe", "sample_retract_dist", 5),
        float_code("M8257", "bed_mesh_probe", "lift_speed", 5),
        float_code("M8258", "bed_mesh_probe", "samples_tolerance", 2),
        float_code("M8259", "bed_mesh_probe", "samples_tolerance_retries", 2),

        int_code("M8804", "system", "language", 1),
        int_code("M8805", "system", "sound", 0),
        int_code("M8806", "system", "material_breakage_detection", 0),
        int_code("M8808", "system", "boot", 1),
        int_code("M8809", "system", "wifi", 1),
        int_code("M8811", "system", "area", 0),
        int_from_float_code("M8812", "system", "extrude_speed", 0),
        int_from_float_code("M8813", "system", "retract_speed", 0),
        int_from_float_code("M8814", "system", "retract_extrude_length", 0),
        int_code("M8815", "system", "run_mode", 0),
        int_code("M8816", "system", "screen_off_time", 0),
    };
    // The table is constant and never resized, so a caller may keep references to its rows until
    // static objects are destroyed at exit.
    return rows;
}
