// G-code offsets and saved G-code states of the move state.
#include "host/gcode_command.h"
#include "host/gcode_move.h"
#include "host/printer.h"

#include <cmath>

namespace {

// The cloud side hears of a Z offset that moved by more than this from the
// value it was last told (single-precision 0.01, a hair below the double).
const double Z_OFFSET_REPORT_THRESHOLD = static_cast<double>(0.01f);

} // namespace

// Shifts the G-code base by the same amount as the offset, so that later absolute coordinates land
// shifted, while the tool head stays put unless MOVE is given.
void GCodeMove::cmd_SET_GCODE_OFFSET(GCodeCommand& cmd)
{
    GCodeCommand::Parameters params;
    cmd.parameters(params);
    GCodeCoord change{};
    for (int axis = 0; axis < 4; ++axis) {
        const std::string name = GCODE_AXIS_NAMES[axis];
        const std::string adjust = name + "_ADJUST";
        // A plain axis value wins over its _ADJUST form; an axis with neither keeps its offset and
        // a zero change.
        double offset;
        if (params.count(name) != 0)
            offset = cmd.get_float(name, 0.0);
        else if (params.count(adjust) != 0)
            offset = gcode_offset_[axis] + cmd.get_float(adjust, 0.0);
        else
            continue;
        // With a Z offset of 0.1 and Z_ADJUST=0.05 the new offset is 0.15, and both the change and
        // the shift of the base are 0.05.
        change[axis] = offset - gcode_offset_[axis];
        base_position_[axis] += change[axis];
        gcode_offset_[axis] = offset;
    }
    publish_base_z();
    if (cmd.get_int("MOVE", 0) != 0) {
        double speed = cmd.get_float("MOVE_SPEED", speed_.load(), DBL_MIN, DBL_MAX, 0.0);
        const GCodeCoord before = commanded_position_;
        for (int axis = 0; axis < 4; ++axis)
            commanded_position_[axis] += change[axis];
        move_or_restore(before, speed);
    }
    announce_z_offset();
}

void GCodeMove::announce_z_offset()
{
    // Compares with the value last announced, so small steps add up: from 0, a first step of 0.005
    // is silent and a second one is announced.
    if (std::fabs(gcode_offset_[2] - reported_z_offset_) > Z_OFFSET_REPORT_THRESHOLD) {
        reported_z_offset_ = gcode_offset_[2];
        printer_.emit_event(Z_OFFSET_CHANGED_EVENT);
    }
}

void GCodeMove::cmd_SAVE_GCODE_STATE(GCodeCommand& cmd)
{
    GCodeMoveStatus state;
    state.absolute_coord = absolute_coord_;
    state.absolute_extrude = absolute_extrude_;
    state.speed = speed_.load();
    state.speed_factor = speed_factor_.load();
    state.extrude_factor = extrude_factor_;
    state.commanded_position = commanded_position_;
    state.gcode_offset = gcode_offset_;
    state.base_position = base_position_;
    const std::string name = cmd.get("NAME", "default");
    std::lock_guard<std::mutex> lock(states_mutex_);
    named_states_[name] = state;
}

void GCodeMove::cmd_RESTORE_GCODE_STATE(GCodeCommand& cmd)
{
    GCodeMoveStatus state;
    {
        // The state is copied out so that the move below runs without the lock.
        std::lock_guard<std::mutex> lock(states_mutex_);
        auto found = named_states_.find(cmd.get("NAME", "default"));
        if (found == named_states_.end())
            return;
        state = found->second;
    }
    absolute_coord_ = state.absolute_coord;
    absolute_extrude_ = state.absolute_extrude;
    // If E was saved at 100 with base 90 and now stands at 130, the base ends at 120 below, and
    // the G-code position is 10 again.
    base_position_ = state.base_position;
    gcode_offset_ = state.gcode_offset;
    // The restored offset counts as already announced, so no event goes out and later changes are
    // measured from it.
    reported_z_offset_ = gcode_offset_[2];
    speed_.store(state.speed);
    speed_factor_.store(state.speed_factor);
    extrude_factor_ = state.extrude_factor;
    // The extruder stays where it is; its G-code position becomes the saved one.
    base_position_[3] += commanded_position_[3] - state.commanded_position[3];
    publish_base_z();
    if (cmd.get_int("MOVE", 0) != 0) {
        double speed = cmd.get_float("MOVE_SPEED", speed_.load(), DBL_MIN, DBL_MAX, 0.0);
        const GCodeCoord before = commanded_position_;
        for (int axis = 0; axis < 3; ++axis)
            commanded_position_[axis] = state.commanded_position[axis];
        move_or_restore(before, speed);
    }
}

bool GCodeMove::set_saved_speed_percent(const std::string& name, double percent)
{
    std::lock_guard<std::mutex> lock(states_mutex_);
    auto found = named_states_.find(name);
    if (found == named_states_.end())
        return false;
    GCodeMoveStatus& state = found->second;
    // 6000 is 100 for the percentage times 60 for mm/min to mm/s: a state saved at 50 mm/s and 100
    // % goes to factor 0.025 and 75 mm/s at 150 %.
    double factor = percent / 6000.0;
    state.speed = state.speed / state.speed_factor * factor;
    state.speed_factor = factor;
    return true;
}
