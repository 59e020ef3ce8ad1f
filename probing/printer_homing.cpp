/*
 * Turns a G28 into rail homing and offers the same trigger-stopped moves to the probe and the
 * manual stepper. Control goes from cmd_G28 into the kinematics, which call back home_rails
 * through the Homing object for a set of rails. Hardware is reached through machine_, either owned
 * here or lent by the caller, while each HomingMove runs one move against a list of endstops.
 * home_rails depends on its order: declare a start position, move, retract, declare again, move
 * again, then let event handlers correct the result.
 */
#include "probing/printer_homing.h"
#include "probing/mover_homing_machine.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/homing.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "mcu/objects/stepper_motor.h"
#include "motion/kinematics.h"
#include "probing/homing_machine.h"
#include "probing/homing_move.h"
#include "probing/printer_homing_machine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>

namespace {

// Marks a coordinate the caller left open; such an axis is neither homed nor changed.
constexpr double NOT_GIVEN = Kinematics::COORD_NOT_GIVEN;

// Snapshot of the commanded position by stepper name, across the steppers of all rails. A repeated
// name would keep the last position only.
std::map<std::string, double> kinematic_positions(Kinematics& kinematics)
{
    std::map<std::string, double> positions;
    for (const std::vector<StepperMotor*>& rail : kinematics.get_steppers())
        for (StepperMotor* stepper : rail)
            positions[stepper->get_name()] = stepper->commanded_position();
    return positions;
}

} // namespace

// own_machine_ must be initialised before machine_, which refers to the object it holds. The
// handler captures this, so the object has to stay alive for as long as G28 can be dispatched.
PrinterHoming::PrinterHoming(Printer& printer, const std::string& /*section*/)
    : own_machine_(std::make_unique<PrinterHomingMachine>(printer)), machine_(*own_machine_)
{
    if (printer.gcode() != nullptr)
        printer.gcode()->register_command("G28", [this](GCodeCommand& command) { cmd_G28(command); });
}

// Leaves own_machine_ empty; the caller keeps ownership and the machine must outlive this object.
PrinterHoming::PrinterHoming(HomingMachine& machine) : machine_(machine) {}

// Defined here because destroying own_machine_ needs the complete HomingMachine type, which the
// header only declares.
PrinterHoming::~PrinterHoming() = default;

// Only the presence of a letter counts: "G28 X Z5" gives {0, 2}, and a plain "G28" gives {0, 1,
// 2}.
std::vector<int> PrinterHoming::axes_of(GCodeCommand& command)
{
    GCodeCommand::Parameters parameters;
    command.parameters(parameters);
    std::vector<int> axes;
    const char* letters[3] = {"X", "Y", "Z"};
    for (int axis = 0; axis < 3; ++axis)
        if (parameters.count(letters[axis]) != 0)
            axes.push_back(axis);
    if (axes.empty())
        axes = {0, 1, 2};
    return axes;
}

void PrinterHoming::cmd_G28(GCodeCommand& command)
{
    Kinematics& kinematics = machine_.kinematics();
    Homing homing(axes_of(command), [this](Homing& run, const std::vector<PrinterRail*>& rails,
                                           const std::vector<double>& force, const std::vector<double>& home) {
        return home_rails(run, rails, force, home);
    });
    kinematics.home(homing);
}

// Fills the open axes from the current position. With the tool head at (10, 20, 5, 0), a coord
// whose only given value is Z = 0 becomes (10, 20, 0, 0).
std::vector<double> PrinterHoming::complete_coord(const std::vector<double>& coord)
{
    std::vector<double> position = machine_.get_position();
    for (size_t i = 0; i < position.size() && i < coord.size(); ++i)
        if (coord[i] != NOT_GIVEN)
            position[i] = coord[i];
    return position;
}

bool PrinterHoming::home_rails(Homing& homing, const std::vector<PrinterRail*>& rails,
                               std::vector<double> force_position, std::vector<double> home_position)
{
    machine_.emit_home_rails("homing:home_rails_begin", &homing, rails);
    // Four entries are indexed below, so shorter inputs are padded with open axes.
    force_position.resize(4, NOT_GIVEN);
    home_position.resize(4, NOT_GIVEN);
    // Must be collected before complete_coord, which replaces the NOT_GIVEN marks this test relies
    // on.
    std::vector<int> homing_axes;
    for (int axis = 0; axis < 3; ++axis)
        if (force_position[static_cast<size_t>(axis)] != NOT_GIVEN)
            homing_axes.push_back(axis);
    const bool homing_z = std::find(homing_axes.begin(), homing_axes.end(), 2) != homing_axes.end();
    force_position = complete_coord(force_position);
    home_position = complete_coord(home_position);
    // Declares the carriage to be at the force position without moving it, so the move to
    // home_position has the whole homing travel ahead of it.
    machine_.set_position(force_position, homing_axes);

    std::vector<DSP_limit*> endstops;
    for (PrinterRail* rail : rails)
        for (DSP_limit* endstop : machine_.rail_endstops(rail))
            endstops.push_back(endstop);
    // The first rail sets speeds and retract for the whole group, so rails must not be empty.
    RailHomingParams params = machine_.rail_homing_params(rails.front());

    // Z homes with the part fan off, so its air cannot press the bed or the
    // switch; a printer without a part fan gets no fan lines at all.
    std::optional<double> fan_speed;
    if (homing_z) {
        fan_speed = machine_.part_fan_speed();
        if (fan_speed)
            machine_.run_gcode("M106 S0");
    }
    homing_notify_listeners(3);

    HomingMove first(machine_, endstops);
    first.homing_move(home_position, true, params.speed);
    bool succeeded = first.is_succ;

    if (params.retract_dist != 0.0) {
        std::vector<double> travel(4);
        for (size_t i = 0; i < 4; ++i)
            travel[i] = home_position[i] - force_position[i];
        // The fourth coordinate does not count towards the length, yet it is scaled by the same
        // ratio.
        double length = std::sqrt(travel[0] * travel[0] + travel[1] * travel[1] + travel[2] * travel[2]);
        // A travel shorter than the retract (or none) retracts to where homing started.
        double ratio = length > 0.0 ? std::min(params.retract_dist / length, 1.0) : 1.0;
        // Steps back from home along the travel. With start 250, home 0 and retract 5, travel is
        // -250, ratio 0.02 and the retract target 5.
        std::vector<double> retract(4);
        for (size_t i = 0; i < 4; ++i)
            retract[i] = home_position[i] - ratio * travel[i];
        machine_.move(retract, params.retract_speed);
        if (fan_speed)
            machine_.run_gcode("M106 S255");
        homing_notify_listeners(4);
        machine_.wait_until_idle();
        // Declares the carriage one more retract away than it was sent: 10 instead of 5 in the
        // same example. The second move to 0 thus has travel to spare beyond the switch.
        std::vector<double> declared(4);
        for (size_t i = 0; i < 4; ++i)
            declared[i] = retract[i] - ratio * travel[i];
        machine_.set_position(declared, {});

        HomingMove second(machine_, endstops);
        if (fan_speed)
            machine_.run_gcode("M106 S0");
        homing_notify_listeners(3);
        second.homing_move(home_position, true, params.second_homing_speed);
        // A stepper that never left a still-pressed switch is not judged.
        (void)second.find_unmoved_stepper();
        // A second move that saw no trigger (an MCU that stopped it for want
        // of the host's word, say) left the carriage short of the switch, up
        // to twice the retract away, where the axis would be taken as homed
        // at the switch: the run fails as for the first move.
        succeeded = succeeded && second.is_succ;
    }

    machine_.flush_all_steps();
    std::map<std::string, double> positions = kinematic_positions(machine_.kinematics());
    // Handlers of the end event may edit this map; the untouched copy in positions shows whether
    // one did.
    homing.stepper_positions = positions;
    machine_.emit_home_rails("homing:home_rails_end", &homing, rails);
    if (homing.stepper_positions != positions) {
        std::vector<double> adjusted = machine_.kinematics().position_from_steppers(homing.stepper_positions);
        // Only homed axes take the corrected value; the others keep the position completed
        // earlier.
        for (int axis : homing_axes)
            if (static_cast<size_t>(axis) < adjusted.size())
                home_position[static_cast<size_t>(axis)] = adjusted[static_cast<size_t>(axis)];
        machine_.set_position(home_position, {});
    }
    // Runs after a failed homing too. The stored speed is a fraction: 0.4 becomes "M106 S102", and
    // anything above 1 is capped at 255.
    if (fan_speed) {
        char line[64];
        std::snprintf(line, sizeof(line), "M106 S%.0f", std::min(*fan_speed * 255.0, 255.0));
        machine_.run_gcode(line);
    }
    return succeeded;
}

// A trigger before movement is only reported on the console; the position is still returned, and
// probe_succeeded alone tells whether the move triggered.
std::vector<double> PrinterHoming::probe_to(DSP_limit* endstop, const std::vector<double>& target, double speed)
{
    HomingMove move(machine_, {endstop});
    std::vector<double> position = move.probing_homing_move(target, true, speed, true);
    if (!move.find_unmoved_stepper().empty())
        std::cout << "Probe triggered prior to movement" << std::endl;
    probe_succeeded = move.is_succ;
    return position;
}

void PrinterHoming::home_single_stepper(const std::vector<DSP_limit*>& endstops, const std::vector<double>& target,
                                        double speed, bool check_triggered)
{
    HomingMove move(machine_, endstops);
    move.homing_move(target, check_triggered, speed);
}

void PrinterHoming::home_single_stepper(HomingMover& mover, const std::vector<DSP_limit*>& endstops,
                                        const std::vector<double>& target, double speed, bool check_triggered)
{
    // Wraps machine_ so that the mover does the moving; the wrapper is declared before the
    // HomingMove that uses it and so outlives it.
    MoverHomingMachine machine(machine_, mover);
    HomingMove move(machine, endstops);
    move.homing_move(target, check_triggered, speed);
}
