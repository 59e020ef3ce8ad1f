// The tuning tower: while a calibration object prints, one printer parameter
// follows the height. The module puts its own move and position hooks in
// front of the G-code move state's; on each extruding move that starts a new
// layer it computes the value for the current G-code Z and, when the value
// changed, runs the configured command with it. The test ends when the print
// drops by more than 2 mm or when TUNING_TOWER is given again.
#pragma once

#include "host/gcode_move.h"

#include <string>
#include <vector>

class Printer;
class GCodeCommand;

class TuningTower {
public:
    // The value of a layer Z and a command value that no move or command has.
    static constexpr double NO_LAYER = -99999999.9;
    static constexpr double NO_VALUE = 2.2250738585072014e-308;

    TuningTower(Printer& printer, const std::string& section);
    TuningTower(const TuningTower&) = delete;
    TuningTower& operator=(const TuningTower&) = delete;

    void cmd_TUNING_TOWER(GCodeCommand& command);
    bool transform_move(const std::vector<double>& position, double speed);
    std::vector<double> get_position();
    bool is_active() const { return static_cast<bool>(saved_move_hook); }
    const std::string& command_prefix() const { return command_prefix_; }

private:
    // Puts the saved hooks back; returns the move hook put back.
    MoveHook finish();

    Printer& printer_;
    MoveHook saved_move_hook;
    PositionHook saved_position_hook;
    std::vector<double> last_seen_position{0.0, 0.0, 0.0, 0.0};
    double last_layer_z = 0.0;
    double tower_start = 0.0;
    double tower_factor = 0.0;
    double tower_band = 0.0;
    double last_command_value = 0.0;
    std::string command_prefix_;
};
