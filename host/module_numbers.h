// The fixed number of every module that registers event handlers: a handler's
// key is "event:number" (Printer::on_event and event_key). Events call their
// handlers in the string order of the keys, not the numeric order, so "open:10"
// runs before "open:6"; a new number changes the order of everything it sorts
// among. An MCU uses its section name instead of a number.
#pragma once

enum ModuleNumber : int {
    MODULE_GCODE_DISPATCH = 1,
    MODULE_GCODE_IO = 2,
    MODULE_TOOLHEAD = 4,
    MODULE_API_SERVER = 5,
    MODULE_BED_MESH = 6,
    MODULE_BED_TILT = 7,
    MODULE_BLTOUCH = 8,
    MODULE_BREAK_SAVE = 9,
    MODULE_CONTROLLER_FAN = 10,
    MODULE_DELAYED_GCODE = 11,
    MODULE_EXCLUDE_OBJECT = 12,
    MODULE_STEPPER_ENABLE = 14,
    MODULE_Z_TILT = 15,
    MODULE_CARTESIAN_KINEMATICS = 16,
    MODULE_COREXY_KINEMATICS = 17,
    MODULE_COREXZ_KINEMATICS = 18,
    MODULE_FAN = 19,
    MODULE_IDLE_TIMEOUT = 20,
    MODULE_PROBE = 21,
    MODULE_GCODE_MOVE = 23,
    MODULE_HEATER_FAN = 25,
    MODULE_HEATERS = 26,
    MODULE_INPUT_SHAPER = 27,
    MODULE_PAUSE_RESUME = 28,
    MODULE_BED_MESH_PROBE = 29,
    MODULE_RESONANCE_TESTER = 30,
    MODULE_SKEW_CORRECTION = 31,
    MODULE_SYSTEM_STATS = 32,
    MODULE_STATISTICS = 33,
    MODULE_FILAMENT_WIDTH = 34,
    MODULE_HEATER_CHECK = 35,
    MODULE_VIRTUAL_SDCARD = 36,
    MODULE_Z_ADJUST = 37,
    // The cloud client hears of G-code move state changes it reports.
    MODULE_CLOUD_CLIENT = 40,
};
