/*
 * Runs homing from the G28 command down to a single move that ends at a switch. The command
 * collects axes and hands the kinematics a Homing object whose callback leads to home_rails; that
 * sets an assumed start position, arms the endstops through homing_move and lets event listeners
 * correct the result. The tool head's position is the shared state throughout, so steps are
 * flushed before it is replaced or the steppers are read.
 */
#include "motion/printer_homing.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/homing.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "mcu/objects/stepper_motor.h"
#include "motion/kinematics.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/log.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// The handler captures this object, which must therefore live as long as the command can be
// called.
PrinterHoming::PrinterHoming(Printer& printer, const std::string& /*section*/) : printer_(printer)
{
    if (printer_.modules.gcode != nullptr)
        printer_.modules.gcode->register_command("G28", [this](GCodeCommand& command) { cmd_G28(command); });
}

void PrinterHoming::cmd_G28(GCodeCommand& command)
{
    GCodeCommand::Parameters parameters;
    command.parameters(parameters);
    std::vector<int> axes;
    const char* letters[3] = {"X", "Y", "Z"};
    // Only the presence of a letter counts: "G28 X0" and "G28 X" both home X.
    for (int axis = 0; axis < 3; ++axis)
        if (parameters.count(letters[axis]) != 0)
            axes.push_back(axis);
    if (axes.empty())
        axes = {0, 1, 2};
    // The checked cast gives null for an absent or different tool head. The methods below use an
    // unchecked cast and rely on this test having passed.
    auto* toolhead = dynamic_cast<ToolHead*>(printer_.modules.toolhead);
    Kinematics* kinematics = toolhead != nullptr ? toolhead->kinematics() : nullptr;
    if (kinematics == nullptr)
        throw std::runtime_error("G28: the printer has no kinematics");
    Homing homing(axes, [this](Homing& run, const std::vector<PrinterRail*>& rails, const std::vector<double>& force,
                               const std::vector<double>& home) { return home_rails(run, rails, force, home); });
    kinematics->home(homing);
}

// Keyed by stepper name, so that home_rails can compare two snapshots and listeners can address
// one stepper.
std::map<std::string, double> PrinterHoming::stepper_positions()
{
    std::map<std::string, double> positions;
    auto* toolhead = static_cast<ToolHead*>(printer_.modules.toolhead);
    for (const std::vector<StepperMotor*>& rail : toolhead->kinematics()->get_steppers())
        for (StepperMotor* stepper : rail)
            positions[stepper->get_name()] = stepper->commanded_position();
    return positions;
}

// Takes both positions by value because it fills in their missing coordinates. home_position must
// be at least as long as force_position, and rails must not be empty.
bool PrinterHoming::home_rails(Homing& homing, const std::vector<PrinterRail*>& rails,
                               std::vector<double> force_position, std::vector<double> home_position)
{
    auto* toolhead = static_cast<ToolHead*>(printer_.modules.toolhead);
    printer_.emit_event_home_rails("homing:home_rails_begin", &homing, rails);
    // Collected before the loop below overwrites the markers; afterwards homed and untouched axes
    // could not be told apart.
    std::vector<int> homing_axes;
    for (int axis = 0; axis < 3; ++axis)
        if (force_position[static_cast<size_t>(axis)] != Kinematics::COORD_NOT_GIVEN)
            homing_axes.push_back(axis);
    std::vector<double> position = toolhead->get_position();
    // Axes not being homed keep their present coordinate, so the move leaves them still. At (10,
    // 20, 3) with only Z forced to -150, the start becomes (10, 20, -150).
    for (size_t i = 0; i < position.size() && i < force_position.size(); ++i) {
        if (force_position[i] == Kinematics::COORD_NOT_GIVEN)
            force_position[i] = position[i];
        if (home_position[i] == Kinematics::COORD_NOT_GIVEN)
            home_position[i] = position[i];
    }
    toolhead->set_position(force_position, homing_axes);

    std::vector<DSP_limit*> endstops;
    for (PrinterRail* rail : rails)
        for (DSP_limit* endstop : rail->endstops())
            endstops.push_back(endstop);
    // The first rail's speed serves for all rails homed together.
    const double speed = rails.front()->homing_params().speed;
    homing_notify_listeners(3);
    bool homed = homing_move(endstops, home_position, speed);

    toolhead->flush_all_steps();
    std::map<std::string, double> positions = stepper_positions();
    // Listeners of the end event may edit this copy. The comparison below then detects the edit,
    // and without one the position set by homing_move stands.
    homing.stepper_positions = positions;
    printer_.emit_event_home_rails("homing:home_rails_end", &homing, rails);
    if (homing.stepper_positions != positions) {
        std::vector<double> adjusted = toolhead->kinematics()->position_from_steppers(homing.stepper_positions);
        // Only the homed axes take the recomputed value. If an edited Z stepper yields 0.2 where
        // the target was 0, Z becomes 0.2 while X and Y stay.
        for (int axis : homing_axes)
            if (static_cast<size_t>(axis) < adjusted.size())
                home_position[static_cast<size_t>(axis)] = adjusted[static_cast<size_t>(axis)];
        toolhead->set_position(home_position, {});
    }
    return homed;
}

// Returns the time between two steps of the endstop's busiest stepper. A 100 mm move at 50 mm/s
// takes 2 s; with 0.0125 mm steps that is 8000 steps, or 0.00025 s each. Speed must be above 0.
double PrinterHoming::sample_rate(DSP_limit& endstop, const std::vector<double>& target, double speed)
{
    auto* toolhead = static_cast<ToolHead*>(printer_.modules.toolhead);
    std::vector<double> start = toolhead->get_position();
    double distance = std::sqrt((target[0] - start[0]) * (target[0] - start[0]) +
                                (target[1] - start[1]) * (target[1] - start[1]) +
                                (target[2] - start[2]) * (target[2] - start[2]));
    double move_time = distance / speed;
    double most_steps = 0.0;
    for (DSP_motor* stepper : endstop.steppers()) {
        double steps = (stepper->position_for(start[0], start[1], start[2]) -
                        stepper->position_for(target[0], target[1], target[2])) /
                       stepper->step_distance();
        most_steps = std::max(most_steps, std::fabs(steps));
    }
    // No stepper of this endstop moves, so a fixed interval avoids dividing by zero.
    if (!(most_steps > 0.0))
        return 0.001;
    return move_time / most_steps;
}

bool PrinterHoming::homing_move(const std::vector<DSP_limit*>& endstops, const std::vector<double>& target,
                                double speed)
{
    auto* toolhead = static_cast<ToolHead*>(printer_.modules.toolhead);
    toolhead->flush_all_steps();
    // Read after the flush and before the move is queued, so that sampling starts ahead of the
    // homing move.
    double start_time = toolhead->queued_end_time();
    for (DSP_limit* endstop : endstops)
        endstop->start_homing(ENDSTOP_SAMPLE_COUNT, 1, start_time, ENDSTOP_SAMPLE_TIME,
                              sample_rate(*endstop, target, speed));
    // Leaves a millisecond between the start of sampling and the first motion.
    toolhead->dwell(0.001);
    ToolHead::Coord coord{};
    for (size_t i = 0; i < coord.size() && i < target.size(); ++i)
        coord[i] = target[i];
    toolhead->move_until_trigger(coord, speed);
    double end_time = toolhead->queued_end_time();
    bool homed = true;
    // Goes on after a failure, so that every armed endstop is finished.
    for (DSP_limit* endstop : endstops) {
        if (!endstop->finish_homing(end_time)) {
            homed = false;
            LOG_ERROR("homing", "Failed to home did_trigger:%d  check_triggered:%d is_succ:%d\n", 0, 1, 0);
        }
    }
    toolhead->flush_all_steps();
    // The switch stopped the steppers at the target.
    toolhead->set_position(target, {});
    return homed;
}
