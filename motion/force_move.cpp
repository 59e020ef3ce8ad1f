/*
 * Moves one stepper by giving it a private one-axis trapezoid in place of its normal motion
 * source. A command finds the stepper, enables it and turns distance and speed into a
 * ForcedMoveTiming; run_move then swaps in the module's queue and solver, makes the steps and
 * swaps the stepper's own back. Start times come from the end of the tool head's queue, and a
 * dwell as long as the move keeps later motion behind it. STEPPER_BUZZ restores the enable state
 * afterwards, while FORCE_MOVE leaves the motor enabled.
 */
#include "motion/force_move.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/modules.h"
#include "motion/stepper_enable.h"
#include "steps/itersolve.h"
#include "steps/step_solver_kinds.h"
#include "steps/trapq.h"
#include "motion/toolhead.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>

// Distance 10, speed 5, accel 5 gives 1 s up, 1 s cruise and 1 s down: 2.5 + 5 + 2.5. Distance -1,
// speed 10, accel 4 never reaches its speed: the peak becomes 2, the ramps last 0.5 s each, the
// cruise 0 s, and the direction is -1.
ForcedMoveTiming move_duration(double distance, double speed, double accel)
{
    double direction = distance < 0 ? -1.0 : 1.0;
    double d = std::fabs(distance);
    // An accel of 0 means constant speed with no ramps. Distance 0 must also leave here, because
    // the peak speed below would become 0 and the cruise time 0/0. The caller must pass a speed
    // above 0.
    if (d == 0.0 || accel == 0.0)
        return {direction, 0.0, d / speed, speed};
    // Each ramp covers half the distance, so the peak speed squared is 2 * accel * d / 2.
    if (d * accel < speed * speed)
        speed = std::sqrt(d * accel);  // no cruise part
    double accel_time = speed / accel;
    double cruise_time = (d - speed * accel_time) / speed;
    return {direction, accel_time, cruise_time, speed};
}

// The solver follows the x coordinate alone, so run_move puts the whole move on x, whichever
// stepper is driven.
ForceMove::ForceMove(Printer& printer, const std::string& section)
    : printer_(printer), queue_(trapezoid_queue_alloc()), solver_(cartesian_solver_alloc('x'))
{
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode == nullptr)
        return;
    gcode->register_command(
        "STEPPER_BUZZ", [this](GCodeCommand& command) { cmd_STEPPER_BUZZ(command); }, false, buzz_help_);
    if (!printer_.configfile()->read_bool(section, "enable_force_move", false))
        return;
    gcode->register_command(
        "FORCE_MOVE", [this](GCodeCommand& command) { cmd_FORCE_MOVE(command); }, false, force_move_help_);
    gcode->register_command(
        "SET_KINEMATIC_POSITION", [this](GCodeCommand& command) { cmd_SET_KINEMATIC_POSITION(command); }, false,
        set_position_help_);
}

ForceMove::~ForceMove()
{
    trapezoid_queue_free(queue_);
    step_solver_free(solver_);
}

// The pointers are not owned, so a recorded stepper must outlive its use by this module.
void ForceMove::add_stepper(DSP_motor& stepper)
{
    const std::string& name = stepper.get_name();
    if (name == "stepper_x")
        stepper_x_ = &stepper;
    else if (name == "stepper_y")
        stepper_y_ = &stepper;
    else if (name == "stepper_z")
        stepper_z_ = &stepper;
}

DSP_motor& ForceMove::lookup_stepper(GCodeCommand& command)
{
    const std::string name = command.get("STEPPER", "");
    DSP_motor* stepper = nullptr;
    if (name == "stepper_x")
        stepper = stepper_x_;
    else if (name == "stepper_y")
        stepper = stepper_y_;
    else if (name == "stepper_z")
        stepper = stepper_z_;
    // Also reached for a valid name whose stepper was not recorded by add_stepper.
    if (stepper == nullptr)
        throw std::runtime_error("Unknown stepper " + name);
    return *stepper;
}

// Returns true when restore_enable has nothing to undo: the motor was already on, or it has no
// enable tracking.
bool ForceMove::enable_for_move(DSP_motor& stepper)
{
    ToolHead& toolhead = *find_toolhead(printer_);
    double t = toolhead.queued_end_time();
    EnableTracking* tracking = stepper_enable_module(printer_).tracking_for(stepper.get_name());
    if (tracking == nullptr || tracking->is_enabled())
        return true;
    // Enabled at the end time read before the dwell, so the motor has been on for 0.1 s before the
    // first step.
    tracking->enable(t);
    toolhead.dwell(0.1);
    return false;
}

void ForceMove::restore_enable(DSP_motor& stepper, bool was_enabled)
{
    if (was_enabled)
        return;
    ToolHead& toolhead = *find_toolhead(printer_);
    // Puts the disable time 0.1 s after the last move; the second dwell keeps the next motion
    // another 0.1 s behind it.
    toolhead.dwell(0.1);
    double t = toolhead.queued_end_time();
    if (EnableTracking* tracking = stepper_enable_module(printer_).tracking_for(stepper.get_name()))
        tracking->disable(t);
    toolhead.dwell(0.1);
}

void ForceMove::run_move(DSP_motor& stepper, const ForcedMoveTiming& timing, double accel)
{
    ToolHead& toolhead = *find_toolhead(printer_);
    // Steps still pending must be made from the stepper's own queue and solver, so this comes
    // before the swap.
    toolhead.flush_all_steps();
    stepper.lend_solver(solver_);
    trapezoid_queue* own_queue = stepper.set_motion_queue(queue_);
    // The forced move is relative: its queue entry starts at 0, so the stepper's coordinate has to
    // start there too.
    stepper.set_coordinate(0.0, 0.0, 0.0);
    double start = toolhead.queued_end_time();
    trapezoid_queue_append(queue_, start, timing.accel_time, timing.cruise_time, timing.accel_time, 0, 0, 0,
                           timing.direction, 0, 0, 0, timing.cruise_speed, accel);
    double end = start + timing.accel_time + timing.cruise_time + timing.accel_time;
    int status = stepper.make_steps(end);
    // A time far past the end drops the finished piece, so the next forced move does not find it
    // in the shared queue.
    trapezoid_queue_finalize_moves(queue_, end + 99999.9);
    stepper.set_motion_queue(own_queue);
    stepper.return_solver();
    // Checked only after the stepper has its own queue and solver back, so a failure does not
    // leave it on the borrowed ones.
    if (status != 0)
        printer_.enter_shutdown_with_reason("Internal error in stepcompress of " + stepper.get_name());
    toolhead.raise_kin_time(end);
    toolhead.dwell(timing.cruise_time + 2.0 * timing.accel_time);
}

void ForceMove::constant_speed_move(DSP_motor& stepper, double distance, double speed)
{
    run_move(stepper, {distance < 0 ? -1.0 : 1.0, 0.0, std::fabs(distance) / speed, speed}, 0.0);
}

void ForceMove::manual_move(DSP_motor& stepper, double distance, double speed, double accel)
{
    run_move(stepper, move_duration(distance, speed, accel), accel);
}

void ForceMove::cmd_STEPPER_BUZZ(GCodeCommand& command)
{
    DSP_motor& stepper = lookup_stepper(command);
    bool was_enabled = enable_for_move(stepper);
    // One stroke takes 0.25 s in either unit, as both speeds are four times their distance. With
    // the dwells of 0.05 s and 0.45 s a cycle lasts 1 s, and equal strokes both ways end where
    // they began.
    double distance = 1.0, speed = 4.0;
    if (stepper.uses_radians()) {
        distance = 0.017453292519943295;
        speed = 0.06981317007977318;
    }
    ToolHead& toolhead = *find_toolhead(printer_);
    for (int i = 0; i < 10; ++i) {
        constant_speed_move(stepper, distance, speed);
        toolhead.dwell(0.05);
        constant_speed_move(stepper, -distance, speed);
        toolhead.dwell(0.45);
    }
    restore_enable(stepper, was_enabled);
}

void ForceMove::cmd_FORCE_MOVE(GCodeCommand& command)
{
    DSP_motor& stepper = lookup_stepper(command);
    // Refused before anything changes: no distance, or a speed that never arrives.
    if (command.get("DISTANCE", "").empty())
        throw std::runtime_error("FORCE_MOVE: DISTANCE is required");
    double distance = command.get_float("DISTANCE", 0.0, -DBL_MAX);
    double velocity = command.get_float("VELOCITY", 0.0, DBL_MIN, DBL_MAX, 0.0);
    // Written as a negated comparison so that NaN is refused as well.
    if (!(velocity > 0.0) || !std::isfinite(velocity))
        throw std::runtime_error("FORCE_MOVE: VELOCITY must be above 0");
    double accel = command.get_float("ACCEL", 0.0, DBL_MIN, DBL_MAX, 0.0);
    // Without ACCEL the move runs at constant speed, through the accel 0 branch of move_duration.
    if (!(accel > 0.0))
        accel = 0.0;
    enable_for_move(stepper);
    manual_move(stepper, distance, velocity, accel);
}

void ForceMove::cmd_SET_KINEMATIC_POSITION(GCodeCommand& command)
{
    ToolHead& toolhead = *find_toolhead(printer_);
    toolhead.queued_end_time();
    std::vector<double> position = toolhead.get_position();
    // An axis the line leaves out keeps its present coordinate but is still marked homed; E is
    // passed through unchanged.
    double x = command.get_float("X", position[0], -DBL_MAX);
    double y = command.get_float("Y", position[1], -DBL_MAX);
    double z = command.get_float("Z", position[2], -DBL_MAX);
    toolhead.set_position({x, y, z, position[3]}, {0, 1, 2});
}

