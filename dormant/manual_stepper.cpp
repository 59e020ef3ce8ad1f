/*
 * A MANUAL_STEPPER line is taken apart into enabling, setting the position and then one of homing,
 * moving or waiting. Moves end in queue_move, which appends a trapezoid to the stepper's own
 * queue, has the steps made and advances next_cmd_time_. That clock and the tool head's are
 * levelled by sync_with_toolhead before a time is used, so neither runs behind the other. Homing
 * goes out to the homing service, which comes back through the mover_ methods and so uses the same
 * queue and clock.
 */
#include "dormant/manual_stepper.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/modules.h"
#include "motion/printer_rail.h"
#include "motion/stepper_enable.h"
#include "motion/stepper_from_section.h"
#include "motion/toolhead.h"
#include "probing/modules.h"
#include "probing/printer_homing.h"
#include "steps/trapq.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <stdexcept>

ManualStepperPhases manual_stepper_phases(double from, double to, double speed, double accel)
{
    return move_duration(to - from, speed, accel);
}

// A MOVE of 0.1 becomes about 0.1000000015. The homing path takes its target unrounded.
double manual_stepper_target(double move)
{
    return static_cast<double>(static_cast<float>(move));
}

// The steppers belong to the rail or to own_stepper_, and steppers_ only points at them. The
// STEPPER key is the text after the last space of the section name, so "manual_stepper feeder"
// answers to "feeder"; without a space the whole name is used.
ManualStepper::ManualStepper(Printer& printer, const std::string& section)
    : printer_(printer), name_(section), kinematics_(*this)
{
    const ConfigFile& config = *printer.configfile();
    has_endstop_ = !config.read_string(section, "endstop_pin", "").empty();
    // The rail needs an endstop; a stepper without one is built alone.
    if (has_endstop_) {
        rail_ = std::make_unique<PrinterRail>(printer, section, false, 0.0);
        steppers_ = rail_->get_steppers();
    } else {
        own_stepper_ = create_stepper(printer, section, false);
        steppers_ = {own_stepper_.get()};
    }
    velocity_ = config.read_float(section, "velocity", 5.0, DBL_MIN, DBL_MAX, 0.0);
    accel_ = config.read_float(section, "accel", 0.0, 0.0);
    // A starting value for mover_drip_move, until home_to_endstop sets the one of its command.
    homing_accel_ = accel_;
    queue_ = trapezoid_queue_alloc();
    for (DSP_motor* stepper : steppers_) {
        // All steppers follow the x coordinate alone, which is why positions and moves here fill x
        // and leave the other axes at zero.
        stepper->attach_axis_solver('x');
        stepper->set_motion_queue(queue_);
    }
    // A key value is one word of a command line: the name after "manual_stepper".
    printer.gcode()->register_keyed_command("MANUAL_STEPPER", "STEPPER", section.substr(section.find_last_of(' ') + 1),
                                            [this](GCodeCommand& command) { cmd_MANUAL_STEPPER(command); });
}

ManualStepper::~ManualStepper()
{
    // The steppers read the queue: they go first.
    steppers_.clear();
    rail_.reset();
    own_stepper_.reset();
    trapezoid_queue_free(queue_);
}

ToolHead& ManualStepper::toolhead() const
{
    // Looked up at each use, so the section can be loaded before the tool head exists.
    ToolHead* toolhead = find_toolhead(printer_);
    if (toolhead == nullptr)
        throw std::runtime_error("MANUAL_STEPPER: the printer has no tool head");
    return *toolhead;
}

void ManualStepper::sync_with_toolhead()
{
    ToolHead& head = toolhead();
    // The clock that is behind catches up. With the stepper at 12.0 s and the head's queue ending
    // at 10.0 s, the head dwells 2.0 s; with the head at 15.0 s, the stepper's clock jumps to 15.0
    // s.
    double end = head.queued_end_time();
    if (next_cmd_time_ > end)
        head.dwell(next_cmd_time_ - end);
    else
        next_cmd_time_ = end;
}

void ManualStepper::set_enabled(bool enable)
{
    // Levelled first, so that the enable or disable time lies after everything the tool head has
    // queued.
    sync_with_toolhead();
    PrinterStepperEnable& enables = stepper_enable_module(printer_);
    for (DSP_motor* stepper : steppers_) {
        EnableTracking* tracking = enables.tracking_for(stepper->get_name());
        if (tracking == nullptr)
            continue;
        if (enable)
            tracking->enable(next_cmd_time_);
        else
            tracking->disable(next_cmd_time_);
    }
    sync_with_toolhead();
}

void ManualStepper::set_rail_position(double position)
{
    // Only the coordinate changes; no steps are made. A rail's steppers all get the same value.
    for (DSP_motor* stepper : steppers_)
        stepper->set_coordinate(position, 0.0, 0.0);
}

void ManualStepper::queue_move(double target, double speed, double accel, bool sync)
{
    sync_with_toolhead();
    DSP_motor& first = stepper();
    // The first stepper speaks for all of them, as they are given the same positions and moves.
    double from = first.commanded_position();
    ManualStepperPhases phases = manual_stepper_phases(from, target, speed, accel);
    // The phase times follow the move's acceleration; the queue is given the
    // configured one, and the move still ends at the target.
    trapezoid_queue_append(queue_, next_cmd_time_, phases.accel_time, phases.cruise_time, phases.accel_time, from,
                           0.0, 0.0, phases.direction, 0.0, 0.0, 0.0, phases.cruise_speed, accel_);
    // Deceleration lasts as long as acceleration. A distance of 10 at speed 5 and acceleration 5
    // takes 1 s for each of the three phases, so the clock advances by 3 s.
    next_cmd_time_ += phases.accel_time + phases.cruise_time + phases.accel_time;
    int status = 0;
    // The results are joined so that each stepper makes its steps before a failure leads to
    // shutdown.
    for (DSP_motor* stepper : steppers_)
        status |= stepper->make_steps(next_cmd_time_);
    // This has to follow make_steps, since the steppers read the move from the queue.
    trapezoid_queue_finalize_moves(queue_, next_cmd_time_ + 99999.9);
    if (status != 0)
        printer_.enter_shutdown_with_reason("Internal error in stepcompress of " + name_);
    toolhead().raise_kin_time(next_cmd_time_);
    // Without sync the tool head may queue its own moves alongside this one; the next action
    // levels the clocks.
    if (sync)
        sync_with_toolhead();
}

void ManualStepper::home_to_endstop(double target, double speed, double accel, bool /*triggered*/,
                                    bool check_triggered)
{
    if (!has_endstop_)
        throw std::runtime_error("MANUAL_STEPPER " + name_ + " has no endstop_pin to stop on");
    PrinterHoming* homing = find_homing(printer_);
    if (homing == nullptr)
        throw std::runtime_error("MANUAL_STEPPER: the printer has no homing module");
    // Must be set before the homing call: mover_drip_move is given a speed but no acceleration and
    // takes it from here.
    homing_accel_ = accel;
    homing->home_single_stepper(*this, rail_->endstops(), {target, 0.0, 0.0, 0.0}, speed, check_triggered);
}

std::vector<double> ManualStepper::mover_position()
{
    return {stepper().commanded_position(), 0.0, 0.0, 0.0};
}

void ManualStepper::mover_set_position(const std::vector<double>& position)
{
    set_rail_position(position.empty() ? 0.0 : position[0]);
}

double ManualStepper::mover_last_time()
{
    // Levelled first, so the time returned is not earlier than the end of the tool head's queue.
    sync_with_toolhead();
    return next_cmd_time_;
}

void ManualStepper::mover_dwell(double delay)
{
    // Only the stepper's clock moves here, and the tool head makes up the wait at the next
    // levelling. A negative delay counts as zero.
    next_cmd_time_ += std::max(delay, 0.0);
}

void ManualStepper::mover_drip_move(const std::vector<double>& target, double speed)
{
    queue_move(target.empty() ? 0.0 : target[0], speed, homing_accel_, true);
}

std::vector<std::vector<StepperMotor*>> ManualStepper::StepperKinematics::get_steppers()
{
    std::vector<StepperMotor*> steppers(owner_.steppers_.begin(), owner_.steppers_.end());
    return {steppers};
}

std::vector<double> ManualStepper::StepperKinematics::position_from_steppers(std::map<std::string, double>& positions)
{
    // Positions are keyed by stepper name; if the first stepper's is missing, its commanded
    // position stands in.
    auto found = positions.find(owner_.stepper().get_name());
    return {found != positions.end() ? found->second : owner_.stepper().commanded_position(), 0.0, 0.0};
}

void ManualStepper::cmd_MANUAL_STEPPER(GCodeCommand& command)
{
    // Zero means disable, so a value no one would send marks a missing ENABLE. DBL_MIN does the
    // same for positions below, where zero and negative values are valid.
    const int absent = INT_MIN;
    int enable = command.get_int("ENABLE", absent);
    if (enable != absent)
        set_enabled(enable != 0);
    double set_position = command.get_float("SET_POSITION", DBL_MIN);
    if (set_position != DBL_MIN)
        set_rail_position(set_position);
    double speed = command.get_float("SPEED", velocity_, DBL_MIN, DBL_MAX, 0.0);
    double accel = command.get_float("ACCEL", accel_, 0.0);
    int stop_on_endstop = command.get_int("STOP_ON_ENDSTOP", 0);
    double move = command.get_float("MOVE", DBL_MIN);
    if (stop_on_endstop != 0) {
        // A magnitude of 1 asks for the check that the endstop triggered; 2 or -2 leaves it out.
        home_to_endstop(move, speed, accel, stop_on_endstop > 0, std::abs(stop_on_endstop) == 1);
        return;
    }
    if (move != DBL_MIN) {
        // A line with MOVE waits unless SYNC=0 is given; a line without one waits only when SYNC
        // is asked for.
        queue_move(manual_stepper_target(move), speed, accel, command.get_int("SYNC", 1) != 0);
        return;
    }
    if (command.get_int("SYNC", 0) != 0)
        sync_with_toolhead();
}
