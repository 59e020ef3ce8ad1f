// The stepper pins of the printer's board, plain or inverted, and the heaters
// and steppers the board's controller fan follows.
#include "params/settings_code.h"

// Printer_para's lookup map keeps pointers to these rows, so the vector is built once and must not
// change afterwards. A code takes effect only if command_names lists it too; a listed code with
// neither a row nor its own method makes register_commands throw.
const std::vector<SettingsCode>& pin_and_list_codes()
{
    static const char* const BOARD_FAN = "controller_fan board_cooling_fan";
    // The pins here equal those in DEFAULT_MACHINE for the same section and option, for example
    // PB6 for the X step_pin, so a board change has to be made in both tables.
    static const std::vector<SettingsCode> rows = {
        pin_code("M8000", "stepper_x", "step_pin", "PB6"),
        pin_code("M8001", "stepper_y", "step_pin", "PG9"),
        pin_code("M8002", "stepper_z", "step_pin", "PG15"),
        pin_code("M8003", "extruder", "step_pin", "PG4"),
        pin_code("M8004", "stepper_x", "dir_pin", "PB3"),
        pin_code("M8005", "stepper_y", "dir_pin", "PE11"),
        pin_code("M8006", "stepper_z", "dir_pin", "PG14"),
        pin_code("M8007", "extruder", "dir_pin", "PG12"),
        pin_code("M8008", "stepper_x", "enable_pin", "PE14"),
        pin_code("M8009", "stepper_y", "enable_pin", "PG8"),
        pin_code("M8010", "stepper_z", "enable_pin", "PG13"),
        pin_code("M8011", "extruder", "enable_pin", "PG3"),
        pin_code("M8024", "stepper_x", "endstop_pin", "PG2"),
        pin_code("M8025", "stepper_y", "endstop_pin", "PE13"),
        pin_code("M8026", "stepper_z", "endstop_pin", "PD22"),
        list_code("M8095", BOARD_FAN, "heater", {{"E", "extruder"}, {"B", "heater_bed"}}),
        list_code("M8096", BOARD_FAN, "stepper",
                  {{"X", "stepper_x"}, {"Y", "stepper_y"}, {"Z", "stepper_z"}, {"E", "extruder"}}),
    };
    return rows;
}
