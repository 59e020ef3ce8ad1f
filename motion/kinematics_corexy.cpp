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
#include <cstdio>
#include <stdexcept>

namespace {

constexpr const char* AXIS_SECTIONS[3] = {"stepper_x", "stepper_y", "stepper_z"};
constexpr char AXIS_LETTERS[3] = {'x', 'y', 'z'};
constexpr double SOFT_LIMIT_OFF = 9999.0;

}  // namespace

CorePairKinematics::CorePairKinematics(Printer& printer, ToolHead& toolhead, const std::string& section,
                                       int pair_axis, int module_number)
    : printer_(printer), toolhead_(toolhead), pair_axis_(pair_axis)
{
    try {
        build(section, module_number);
    } catch (...) {
        for (PrinterRail* rail : rails)
            delete rail;
        rails.clear();
        throw;
    }
}

void CorePairKinematics::build(const std::string& section, int module_number)
{
    soft_endstops_enabled = true;
    for (int axis = 0; axis < 3; ++axis) {
        // The paired motors are one stepper each; CoreXY's own z may have more.
        if (pair_axis_ == 1 && axis == 2)
            rails.push_back(create_multi_rail(printer_, AXIS_SECTIONS[axis]));
        else
            rails.push_back(new PrinterRail(printer_, AXIS_SECTIONS[axis], true, DBL_MAX));
    }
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
        for (DSP_motor* stepper : rail->get_steppers()) {
            toolhead_.add_step_source([this, stepper](double flush_time) {
                if (stepper->make_steps(flush_time) != 0)
                    printer_.enter_shutdown_with_reason("Internal error in stepcompress of " + stepper->get_name());
            });
        }
    }
    printer_.on_event_time(event_key("stepper_enable:motor_off", module_number),
                           [this](double print_time) { on_motors_off(print_time, 0.0); });
    const ConfigFile& config = *printer_.configfile();
    std::vector<double> velocity = toolhead_.velocity_limits();
    max_z_velocity = config.read_float(section, "max_z_velocity", velocity[0], DBL_MIN, velocity[0], 0.0);
    max_z_accel = config.read_float(section, "max_z_accel", velocity[1], DBL_MIN, velocity[1], 0.0);
    limits.assign(3, UNHOMED);
    for (PrinterRail* rail : rails) {
        std::pair<double, double> range = rail->get_range();
        axis_minimum.push_back(range.first);
        axis_maximum.push_back(range.second);
    }
    axis_minimum.push_back(0.0);
    axis_maximum.push_back(0.0);
}

CorePairKinematics::~CorePairKinematics()
{
    for (PrinterRail* rail : rails)
        delete rail;
}

std::vector<std::vector<StepperMotor*>> CorePairKinematics::get_steppers()
{
    std::vector<std::vector<StepperMotor*>> result;
    for (PrinterRail* rail : rails)
        result.emplace_back(rail->steppers.begin(), rail->steppers.end());
    return result;
}

std::vector<double> CorePairKinematics::position_from_steppers(std::map<std::string, double>& positions)
{
    double p[3];
    for (size_t i = 0; i < 3; ++i)
        p[i] = positions[rails[i]->get_steppers().front()->get_name()];
    if (pair_axis_ == 1)
        return {(p[0] + p[1]) / 2.0, (p[0] - p[1]) / 2.0, p[2]};
    return {(p[0] + p[2]) / 2.0, p[1], (p[0] - p[2]) / 2.0};
}

void CorePairKinematics::set_position(const std::vector<double>& position, const std::vector<int>& homing_axes)
{
    set_rail_positions(position, homing_axes);
}

bool CorePairKinematics::home_carriage(Homing& /*homing*/, int /*axis*/, PrinterRail* /*rail*/)
{
    return false;
}

void CorePairKinematics::home(Homing& homing)
{
    for (int axis : homing.homing_axes()) {
        if (axis < 0 || axis > 2)
            continue;
        PrinterRail* rail = rails[static_cast<size_t>(axis)];
        std::pair<double, double> range = rail->get_range();
        RailHomingParams params = rail->homing_params();
        std::vector<double> home_position(4, COORD_NOT_GIVEN);
        home_position[static_cast<size_t>(axis)] = params.position_endstop;
        std::vector<double> force_position = home_position;
        if (params.positive_dir)
            force_position[static_cast<size_t>(axis)] -= 1.5 * (params.position_endstop - range.first);
        else
            force_position[static_cast<size_t>(axis)] += 1.5 * (range.second - params.position_endstop);
        // The homing marked the axis homed when it began: an axis whose
        // switch never triggered must not stay so.
        if (!homing.home_rails({rail}, force_position, home_position)) {
            on_motors_off(0.0, 0.0);
            throw std::runtime_error("G28 error");
        }
    }
}

void CorePairKinematics::on_motors_off(double /*print_time*/, double /*unused*/)
{
    limits.assign(3, UNHOMED);
}

bool CorePairKinematics::check_limits(Move& move)
{
    const Move::Coord end = move.end_position;
    for (size_t i = 0; i < 3; ++i) {
        const double lo = limits[i].first;
        const double hi = limits[i].second;
        if (move.axis_deltas[i] != 0.0 && (end[i] < lo || end[i] > hi)) {
            console_reply_error(move.describe_end(hi < lo ? "Must home axis first" : "Move out of range"));
            return false;
        }
        // The notice only: the remaining axes are still checked.
        if (lo == -SOFT_LIMIT_OFF || hi == SOFT_LIMIT_OFF)
            console_reply_info("The soft endstops for this axis (MAX or MIN) has been disabled");
    }
    return true;
}

bool CorePairKinematics::validate_move(Move& move)
{
    const std::vector<std::pair<double, double>> at_entry = limits;
    const Move::Coord& end = move.end_position;
    if (end[0] < at_entry[0].first || end[0] > at_entry[0].second || end[1] < at_entry[1].first ||
        end[1] > at_entry[1].second) {
        if (!check_limits(move))
            return false;
    }
    if (std::fabs(move.axis_deltas[2]) > 1e-15) {
        if (!check_limits(move))
            return false;
        double ratio = move.length / std::fabs(move.axis_deltas[2]);
        move.cap_speed(ratio * max_z_velocity, ratio * max_z_accel);
    }
    return true;
}

std::map<std::string, std::string> CorePairKinematics::get_status(double /*eventtime*/)
{
    std::map<std::string, std::string> status;
    for (size_t i = 0; i < 3 && i < limits.size(); ++i)
        if (limits[i].first <= limits[i].second)
            status["homed_axes"] += std::string(1, AXIS_LETTERS[i]) + ",";
    char number[64];
    for (size_t i = 0; i < axis_maximum.size(); ++i) {
        std::snprintf(number, sizeof(number), "%f,", axis_minimum[i]);
        status["axis_minimum"] += number;
        std::snprintf(number, sizeof(number), "%f,", axis_maximum[i]);
        status["axis_maximum"] += number;
    }
    return status;
}

void CorePairKinematics::select_carriage(int /*carriage*/) {}

void CorePairKinematics::cmd_SET_DUAL_CARRIAGE(GCodeCommand& /*command*/) {}
