/*
 * Drives machines where two motors share a pair of axes, x with y or x with z, and the remaining
 * axis has its own rail. Construction builds the three rails, links the endstops of the pair and
 * gives each rail the solver for its sum, difference or plain axis. Moves go through
 * validate_move, which refuses an end outside the soft limits and leaves the target untouched,
 * then caps z motion. Homing and switched-off motors change those limits, which also tell whether
 * an axis is homed.
 */
#include "motion/kinematics_corexy.h"

#include "host/config_file.h"
#include "host/console_reply.h"
#include "host/homing.h"
#include "host/printer.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/move.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <cstdio>
#include <stdexcept>

CorePairKinematics::CorePairKinematics(Printer& printer, ToolHead& toolhead, const std::string& section,
                                       int pair_axis, int module_number)
    : printer_(printer), toolhead_(toolhead), pair_axis_(pair_axis)
{
    build(section, module_number);
}

// pair_axis serves both as the index of the second shared rail and as the choice of layout, so it
// has to be 1 or 2.
void CorePairKinematics::build(const std::string& section, int module_number)
{
    soft_endstops_enabled = true;
    for (int axis = 0; axis < 3; ++axis) {
        // The paired motors are one stepper each; CoreXY's own z may have more.
        if (pair_axis_ == 1 && axis == 2)
            rails.push_back(own_rail(create_multi_rail(printer_, AXIS_SECTIONS[axis])));
        else
            rails.push_back(own_rail(std::make_unique<PrinterRail>(printer_, AXIS_SECTIONS[axis], true, DBL_MAX)));
    }
    // Linking needs both rails of the pair, so it follows the loop. If only one motor stopped at a
    // switch, the other would go on and pull the carriage along both axes.
    PrinterRail& first = *rails[0];
    PrinterRail& paired = *rails[static_cast<size_t>(pair_axis_)];
    // A homing move on either axis of the pair stops both motors.
    first.endstops().front()->attach_stepper(paired.get_steppers().front());
    paired.endstops().front()->attach_stepper(first.get_steppers().front());
    if (pair_axis_ == 1) {
        rails[0]->setup_step_solver('+');
        rails[1]->setup_step_solver('-');
        rails[2]->setup_step_solver('z');
    } else {
        rails[0]->setup_corexz_solver('+');
        rails[1]->setup_step_solver('y');
        rails[2]->setup_corexz_solver('-');
    }
    for (PrinterRail* rail : rails) {
        rail->set_trapezoid_queue(toolhead_.move_queue());
        add_step_sources(printer_, toolhead_, *rail);
    }
    printer_.on_event_time(event_key("stepper_enable:motor_off", module_number),
                           [this](double print_time) { on_motors_off(print_time, 0.0); });
    read_z_limits_and_ranges(*printer_.configfile(), section, toolhead_);
}

std::vector<double> CorePairKinematics::position_from_steppers(std::map<std::string, double>& positions)
{
    double p[3];
    for (size_t i = 0; i < 3; ++i)
        p[i] = positions[rails[i]->get_steppers().front()->get_name()];
    // Undoes the sum and difference of the motors. At x 30, y 10 they stand at 40 and 20, which
    // gives (40 + 20) / 2 = 30 and (40 - 20) / 2 = 10.
    if (pair_axis_ == 1)
        return {(p[0] + p[1]) / 2.0, (p[0] - p[1]) / 2.0, p[2]};
    return {(p[0] + p[2]) / 2.0, p[1], (p[0] - p[2]) / 2.0};
}

void CorePairKinematics::home(Homing& homing)
{
    // Axes are homed one after another in the order given; a failure throws and leaves the later
    // ones untried.
    for (int axis : homing.homing_axes()) {
        if (axis < 0 || axis > 2)
            continue;
        // The homing marked the axis homed when it began.
        if (!home_rail(homing, axis, rails[static_cast<size_t>(axis)]))
            fail_homing();
    }
}

bool CorePairKinematics::check_limits(Move& move)
{
    const Move::Coord end = move.end_position;
    for (size_t i = 0; i < 3; ++i) {
        const double lo = limits[i].first;
        const double hi = limits[i].second;
        // An unhomed axis has limits 1 to -1, so any end lies outside them and hi < lo picks the
        // homing message. The first offending axis ends the check.
        if (move.axis_deltas[i] != 0.0 && (end[i] < lo || end[i] > hi)) {
            const std::string refusal = move.describe_end(hi < lo ? "Must home axis first" : "Move out of range");
            console_reply_error(refusal);
            toolhead_.note_refusal(refusal);
            return false;
        }
        // The notice only: the remaining axes are still checked.
        note_soft_limits_off(i);
    }
    return true;
}

bool CorePairKinematics::validate_move(Move& move)
{
    const std::vector<std::pair<double, double>> at_entry = limits;
    const Move::Coord& end = move.end_position;
    // An end inside both xy ranges without z motion passes with no further test. For unhomed x or
    // y this is always true, but check_limits then refuses only if such an axis moves.
    if (end[0] < at_entry[0].first || end[0] > at_entry[0].second || end[1] < at_entry[1].first ||
        end[1] > at_entry[1].second) {
        if (!check_limits(move))
            return false;
    }
    // cap_z_speed divides by the z distance, so moves with practically none must not reach it.
    if (std::fabs(move.axis_deltas[2]) > 1e-15) {
        if (!check_limits(move))
            return false;
        cap_z_speed(move);
    }
    return true;
}

std::map<std::string, std::string> CorePairKinematics::get_status(double /*eventtime*/)
{
    std::map<std::string, std::string> status;
    const std::string homed = homed_axes_text();
    // Readers of the status must expect the key to be absent while nothing is homed.
    if (!homed.empty())
        status["homed_axes"] = homed;
    add_range_status(status);
    return status;
}
