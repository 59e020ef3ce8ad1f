/*
 * Runs a machine whose x, y and z each have their own rail. Construction builds the rails from the
 * config and ties them to the tool head's move queue. After that, validate_move takes a move, lets
 * check_limits pass, shorten or refuse it, and caps its speed when z is involved. The shared state
 * is the base's soft limits: homing opens them, switched-off motors close them, and a minimum
 * above the maximum marks an unhomed axis. With a second carriage, the rail list holds the active
 * one and select_carriage swaps it.
 */
#include "motion/kinematics_cartesian.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/console_reply.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_move.h"
#include "host/homing.h"
#include "host/homing_listeners.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/move.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>

CartKinematics::CartKinematics(Printer& printer, ToolHead& toolhead, const std::string& section)
    : printer_(printer), toolhead_(toolhead)
{
    build_rails(section);
}

// The order matters: the z limits and ranges come from finished rails, and the second carriage is
// added last because it pairs with a rail already in the list. As it is not in rails at that
// point, axis_minimum and axis_maximum come from the first carriage.
void CartKinematics::build_rails(const std::string& section)
{
    const ConfigFile& config = *printer_.configfile();
    for (const char* axis_section : AXIS_SECTIONS) {
        // Every per-axis operation addresses three rails.
        if (!config.has_section(axis_section))
            throw ConfigError(axis_section, "",
                              std::string("error on ") + axis_section +
                                  ": section missing: the cartesian kinematics need stepper_x, stepper_y and "
                                  "stepper_z");
        rails.push_back(own_rail(create_multi_rail(printer_, axis_section)));
    }
    for (size_t i = 0; i < rails.size(); ++i)
        rails[i]->setup_step_solver(AXIS_LETTERS[i]);
    for (PrinterRail* rail : rails) {
        rail->set_trapezoid_queue(toolhead_.move_queue());
        add_step_sources(printer_, toolhead_, *rail);
    }
    // on_motors_off puts all limits back to UNHOMED, so with soft endstops on, a move of an axis
    // is refused until that axis is homed again.
    printer_.on_event_time(event_key("stepper_enable:motor_off", MODULE_NUMBER),
                           [this](double print_time) { on_motors_off(print_time, 0.0); });
    read_z_limits_and_ranges(config, section, toolhead_);
    if (config.has_section("dual_carriage"))
        add_dual_carriage();
}

void CartKinematics::add_dual_carriage()
{
    const std::string axis = printer_.configfile()->read_string("dual_carriage", "axis", "");
    // No second carriage can be built for another axis.
    if (axis != "x" && axis != "y")
        throw ConfigError("dual_carriage", "axis",
                          config_error_text("dual_carriage", "axis", "must be x or y, not \"" + axis + "\""));
    dual_carriage_axis = axis == "x" ? 0 : 1;
    PrinterRail* carriage = own_rail(create_multi_rail(printer_, "dual_carriage"));
    // The index is the carriage number: 0 is the rail of the axis' own stepper section, 1 the
    // added one. This order stays fixed, while rails[axis] changes with each switch.
    dual_carriage_rails = {rails[static_cast<size_t>(dual_carriage_axis)], carriage};
    carriage->setup_step_solver(AXIS_LETTERS[dual_carriage_axis]);
    // The second carriage stays off the tool head's queue until it is selected.
    add_step_sources(printer_, toolhead_, *carriage);
    if (printer_.gcode() != nullptr)
        printer_.gcode()->register_command(
            "SET_DUAL_CARRIAGE", [this](GCodeCommand& command) { cmd_SET_DUAL_CARRIAGE(command); }, false,
            dual_carriage_help);
}

std::vector<std::vector<StepperMotor*>> CartKinematics::get_steppers()
{
    // Works on a copy so that rails keeps one entry per axis. With a dual x the result is active
    // x, inactive x, y, z; with a dual y it is x, active y, inactive y, z.
    std::vector<PrinterRail*> listed = rails;
    if (dual_carriage_axis >= 0) {
        // Both carriages once each, the inactive one right after the active one.
        size_t axis = static_cast<size_t>(dual_carriage_axis);
        PrinterRail* inactive = dual_carriage_rails[0] == rails[axis] ? dual_carriage_rails[1] : dual_carriage_rails[0];
        listed.insert(listed.begin() + static_cast<long>(axis) + 1, inactive);
    }
    return steppers_of(listed);
}

std::vector<double> CartKinematics::position_from_steppers(std::map<std::string, double>& positions)
{
    // Values are appended as they are found, so an index matches its axis only when the result has
    // three entries. With the x stepper missing, the result is {y, z}.
    std::vector<double> result;
    for (PrinterRail* rail : rails) {
        auto found = positions.find(rail->get_steppers().front()->get_name());
        if (found != positions.end())
            result.push_back(found->second);
    }
    return result;
}

bool CartKinematics::home_carriage(Homing& homing, int axis, PrinterRail* rail)
{
    return home_rail(homing, axis, rail);
}

void CartKinematics::home(Homing& homing)
{
    for (int axis : homing.homing_axes()) {
        if (axis < 0 || axis >= static_cast<int>(rails.size()))
            continue;
        // Listeners get the axis number at the start, axis + 5 on failure and axis + 8 on success,
        // so z gives 2, 7 and 10. fail_homing throws, so a failure sends no success code and ends
        // the run before the remaining axes.
        homing_notify_listeners(axis);
        if (axis == dual_carriage_axis) {
            // Both carriages, each at its own endstop; the one active before stays active.
            bool second_active = rails[static_cast<size_t>(axis)] == dual_carriage_rails[1];
            select_carriage(0);
            home_carriage(homing, axis, dual_carriage_rails[0]);
            select_carriage(1);
            home_carriage(homing, axis, dual_carriage_rails[1]);
            select_carriage(second_active ? 1 : 0);
            continue;
        }
        if (!home_carriage(homing, axis, rails[static_cast<size_t>(axis)])) {
            homing_notify_listeners(axis + 5);
            fail_homing();
        }
        homing_notify_listeners(axis + 8);
    }
}

void CartKinematics::select_carriage(int carriage)
{
    if (dual_carriage_axis < 0 || carriage < 0 || carriage > 1)
        return;
    // Steps still due from queued moves belong to the old carriage and have to be made while it is
    // still attached to the queue.
    toolhead_.flush_all_steps();
    size_t axis = static_cast<size_t>(dual_carriage_axis);
    PrinterRail* selected = dual_carriage_rails[static_cast<size_t>(carriage)];
    // Detach before attach: when the selected carriage is already the active one, the opposite
    // order would leave it without a queue.
    rails[axis]->set_trapezoid_queue(nullptr);
    selected->set_trapezoid_queue(toolhead_.move_queue());
    rails[axis] = selected;
    // The two carriages stand at different places, so the tool head takes over the new one's
    // coordinate on this axis and keeps the others. The empty list marks no axis as homed.
    std::vector<double> position = toolhead_.get_position();
    position[axis] = selected->get_steppers().front()->commanded_position();
    toolhead_.set_position(position, {});
    // A homed axis gets the range of the carriage now in use; an unhomed one stays unhomed, since
    // writing a range here would mark it homed.
    if (limits[axis].first <= limits[axis].second)
        limits[axis] = selected->get_range();
}

void CartKinematics::cmd_SET_DUAL_CARRIAGE(GCodeCommand& command)
{
    // The default of -1 makes a missing CARRIAGE fail the test below.
    int carriage = command.get_int("CARRIAGE", -1, 0, 1);
    if (carriage != 0 && carriage != 1)
        throw std::runtime_error("SET_DUAL_CARRIAGE: CARRIAGE must be 0 or 1");
    select_carriage(carriage);
}

bool CartKinematics::check_limits(Move& move)
{
    // A copy of the requested end: each axis is judged by its requested value even after an
    // earlier axis has been clamped.
    const Move::Coord end = move.end_position;
    for (size_t i = 0; i < 3; ++i) {
        const double lo = limits[i].first;
        const double hi = limits[i].second;
        if (move.axis_deltas[i] != 0.0) {
            bool below = end[i] < lo;
            bool above = end[i] > hi;
            if (below || above) {
                // UNHOMED is 1 to -1, so any end value is below 1 or above -1 and gets here. Only
                // moving axes are tested, so an unhomed axis that stands still does not block a
                // move.
                if (lo > hi) {
                    const std::string refusal = move.describe_end("Must home axis first");
                    LOG_WARN("cartesian", "%s\n", refusal.c_str());
                    toolhead_.note_refusal(refusal);
                    homing_notify_listeners(13);
                    return false;
                }
                // Starts from the move's current end to keep earlier clamps. With x and y limited
                // to 0 to 200 and an end of (250, 210), x gives (200, 210) and then y gives (200,
                // 200).
                Move::Coord clamped = move.end_position;
                clamped[i] = below ? lo : hi;
                move.retarget(clamped, toolhead_.max_accel(), toolhead_.accel_to_decel());
                // The G-code position follows, or every later move would be
                // measured from the unreachable target and clamped again.
                if (printer_.gcode_move() != nullptr)
                    printer_.gcode_move()->take_clamped_end(static_cast<int>(i), clamped[i]);
                LOG_WARN("cartesian", "%s\n", move.describe_end("Move out of range").c_str());
            }
        }
        note_soft_limits_off(i);
    }
    return true;
}

bool CartKinematics::validate_move(Move& move)
{
    const bool z_moves = std::fabs(move.axis_deltas[2]) > 1e-15;
    // With the switch off, neither range nor homed state is tested; the z cap still applies.
    if (!soft_endstops_enabled) {
        if (z_moves)
            cap_z_speed(move);
        return true;
    }
    const Move::Coord& end = move.end_position;
    bool xy_outside = end[0] < limits[0].first || end[0] > limits[0].second || end[1] < limits[1].first ||
                      end[1] > limits[1].second;
    // An unhomed x or y counts as outside too, so check_limits runs and refuses the move if that
    // axis is moving. An xy move inside both ranges skips the check.
    if (xy_outside) {
        if (!check_limits(move))
            return false;
        // Read again instead of using z_moves, because check_limits may have retargeted the move.
        if (std::fabs(move.axis_deltas[2]) <= 1e-15)
            return true;
        if (!check_limits(move))
            return false;
        cap_z_speed(move);
        return true;
    }
    if (z_moves) {
        if (!check_limits(move))
            return false;
        // The cap divides by the z distance, hence the threshold above. A 10 mm move with 2 mm of
        // z and a z limit of 15 mm/s may run at 15 * 10 / 2 = 75 mm/s.
        cap_z_speed(move);
    }
    return true;
}
