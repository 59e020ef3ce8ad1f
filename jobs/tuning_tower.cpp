/*
 * Varies one G-code parameter with height during a print. The command puts two hooks into the move
 * state and keeps the previous ones. Each move then passes through transform_move, which at a new
 * layer height may run a G-code line with a new value before handing the move to the previous
 * hook. A large drop in Z, or another TUNING_TOWER, puts the previous hooks back.
 */
#include "jobs/tuning_tower.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// A drop below the last layer by more than this ends the test.
constexpr double END_DROP = 2.0;

} // namespace

TuningTower::TuningTower(Printer& printer, const std::string& section) : printer_(printer)
{
    (void)section;
    printer_.gcode()->register_command("TUNING_TOWER", [this](GCodeCommand& c) { cmd_TUNING_TOWER(c); });
}

void TuningTower::cmd_TUNING_TOWER(GCodeCommand& command)
{
    // Without this, the hook saved below would be this object's own, and transform_move would call
    // itself without end.
    if (is_active())
        finish();
    std::string name = command.get("COMMAND", "");
    std::string parameter = command.get("PARAMETER", "");
    double start = command.get_float("START", 0.0);
    double factor = command.get_float("FACTOR", NO_VALUE);
    double band = command.get_float("BAND", 0.0, 0.0);
    GCodeMove* move = printer_.gcode_move();
    if (move == nullptr)
        throw std::runtime_error("TUNING_TOWER needs the G-code move state");
    tower_start = start;
    tower_factor = factor;
    tower_band = band;
    // A classic name takes the value right after its parameter letter
    // ("M104 S215"); an extended one after "PARAMETER=".
    if (GCodeDispatch::is_classic_gcode(name))
        command_prefix_ = name + " " + parameter;
    else
        command_prefix_ = name + " " + parameter + "=";
    saved_move_hook = move->set_move_hook(
        [this](const std::vector<double>& position, double speed) { return transform_move(position, speed); });
    saved_position_hook = move->set_position_hook([this] { return get_position(); });
    last_layer_z = NO_LAYER;
    last_command_value = NO_VALUE;
    // Needs the hook saved just above; it gives the first move a position to be compared with.
    last_seen_position = saved_position_hook();
}

std::vector<double> TuningTower::get_position()
{
    // Also refreshes the point transform_move compares with, so a position read anew is not taken
    // for a move.
    last_seen_position = saved_position_hook();
    return last_seen_position;
}

bool TuningTower::transform_move(const std::vector<double>& position, double speed)
{
    const std::vector<double>& last = last_seen_position;
    bool extruding = position[3] > last[3];
    bool moved = position[0] != last[0] || position[1] != last[1] || position[2] != last[2];
    // Travel, retraction and extrusion on the spot do not start a layer, so a Z hop alone changes
    // nothing.
    if (extruding && position[2] != last_layer_z && moved) {
        // After a layer at 10.0, extruding at 7.9 ends the test, while 8.0 does not.
        if (position[2] < last_layer_z - END_DROP) {
            // The move still happens, through the hook that was put back.
            MoveHook restored = finish();
            last_seen_position = position;
            return restored(position, speed);
        } else {
            double z = printer_.gcode_move()->get_status().base_position[2];
            // Uses the middle of the band: with BAND 5, a Z of 12.3 becomes 12.5, and START 200
            // with FACTOR 2 then gives 225.
            if (tower_band != 0.0)
                z = (std::floor(z / tower_band) + 0.5) * tower_band;
            double value = tower_start + z * tower_factor;
            last_layer_z = position[2];
            // Layers within one band give the same value, so the line is not sent again.
            if (value != last_command_value) {
                last_command_value = value;
                char text[64];
                std::snprintf(text, sizeof(text), "%f", value);
                printer_.gcode()->run_lines_unlocked({command_prefix_ + text});
            }
        }
    }
    last_seen_position = position;
    return saved_move_hook(position, speed);
}

// Returns the hook it put back, since saved_move_hook is emptied here and transform_move still has
// a move to pass on.
MoveHook TuningTower::finish()
{
    printer_.gcode()->reply_info("Ending tuning test mode");
    GCodeMove* move = printer_.gcode_move();
    MoveHook restored = std::move(saved_move_hook);
    move->set_move_hook(restored);
    move->set_position_hook(std::move(saved_position_hook));
    saved_move_hook = nullptr;
    saved_position_hook = nullptr;
    return restored;
}
