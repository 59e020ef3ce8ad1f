#include "motion/kinematics.h"

#include "host/config_file.h"
#include "host/console_reply.h"
#include "host/homing.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/move.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// A soft limit at this value means the limit is switched off.
constexpr double SOFT_LIMIT_OFF = 9999.0;

// The range the moves of a rail's own homing may reach: the rail's, out to
// its endstop where that lies beyond it. The probe calibration moves the Z
// endstop (down to 5 mm below Z 0 on a machine whose switch triggers under
// the calibrated zero); every homing move aims at the endstop, and clamped
// at the range it would stop short of the switch, with a warning on each
// homing.
std::pair<double, double> homing_range(const PrinterRail& rail)
{
    const std::pair<double, double> range = rail.get_range();
    return {std::min(range.first, rail.position_endstop), std::max(range.second, rail.position_endstop)};
}

}  // namespace

Kinematics::Kinematics() = default;

Kinematics::~Kinematics() = default;

void Kinematics::set_position(const std::vector<double>& position, const std::vector<int>& homing_axes)
{
    for (size_t i = 0; i < rails.size(); ++i) {
        rails[i]->set_position(position);
        for (int axis : homing_axes)
            if (axis == static_cast<int>(i))
                limits[i] = axis == homing_axis_ ? homing_range(*rails[i]) : rails[i]->get_range();
    }
}

PrinterRail* Kinematics::own_rail(std::unique_ptr<PrinterRail> rail)
{
    owned_rails_.push_back(std::move(rail));
    return owned_rails_.back().get();
}

void Kinematics::add_step_sources(Printer& printer, ToolHead& toolhead, PrinterRail& rail)
{
    for (DSP_motor* stepper : rail.get_steppers()) {
        toolhead.add_step_source([&printer, stepper](double flush_time) {
            if (stepper->make_steps(flush_time) != 0)
                printer.enter_shutdown_with_reason("Internal error in stepcompress of " + stepper->get_name());
        });
    }
}

void Kinematics::read_z_limits_and_ranges(const ConfigFile& config, const std::string& section, ToolHead& toolhead)
{
    std::vector<double> velocity = toolhead.velocity_limits();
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

bool Kinematics::home_rail(Homing& homing, int axis, PrinterRail* rail)
{
    std::pair<double, double> range = rail->get_range();
    RailHomingParams params = rail->homing_params();
    std::vector<double> home_position(4, COORD_NOT_GIVEN);
    home_position[static_cast<size_t>(axis)] = params.position_endstop;
    std::vector<double> force_position = home_position;
    if (params.positive_dir)
        force_position[static_cast<size_t>(axis)] -= 1.5 * (params.position_endstop - range.first);
    else
        force_position[static_cast<size_t>(axis)] += 1.5 * (range.second - params.position_endstop);
    // Only the homing's own moves reach an endstop beyond the range: once
    // homed (or on a failure) the axis keeps to its range, so that no other
    // move drives the nozzle below the bed.
    struct HomingReach {
        Kinematics& kinematics;
        size_t axis;
        ~HomingReach()
        {
            kinematics.homing_axis_ = -1;
            if (kinematics.axis_homed(static_cast<int>(axis)))
                kinematics.limits[axis] = kinematics.rails[axis]->get_range();
        }
    } reach{*this, static_cast<size_t>(axis)};
    homing_axis_ = axis;
    return homing.home_rails({rail}, force_position, home_position);
}

void Kinematics::fail_homing()
{
    on_motors_off(0.0, 0.0);
    throw std::runtime_error("G28 error");
}

void Kinematics::note_soft_limits_off(size_t axis) const
{
    if (limits[axis].first == -SOFT_LIMIT_OFF || limits[axis].second == SOFT_LIMIT_OFF)
        console_reply_info("The soft endstops for this axis (MAX or MIN) has been disabled");
}

void Kinematics::cap_z_speed(Move& move) const
{
    double ratio = move.length / std::fabs(move.axis_deltas[2]);
    move.cap_speed(ratio * max_z_velocity, ratio * max_z_accel);
}

std::string Kinematics::homed_axes_text() const
{
    std::string homed;
    for (size_t i = 0; i < 3 && i < limits.size(); ++i)
        if (limits[i].first <= limits[i].second)
            homed += std::string(1, AXIS_LETTERS[i]) + ",";
    return homed;
}

std::map<std::string, std::string> Kinematics::get_status(double /*eventtime*/)
{
    std::map<std::string, std::string> status;
    status["homed_axes"] = homed_axes_text();
    add_range_status(status);
    return status;
}

void Kinematics::add_range_status(std::map<std::string, std::string>& status) const
{
    char number[64];
    for (size_t i = 0; i < axis_maximum.size(); ++i) {
        std::snprintf(number, sizeof(number), "%f,", axis_minimum[i]);
        status["axis_minimum"] += number;
        std::snprintf(number, sizeof(number), "%f,", axis_maximum[i]);
        status["axis_maximum"] += number;
    }
}

std::vector<std::vector<StepperMotor*>> Kinematics::steppers_of(const std::vector<PrinterRail*>& listed)
{
    std::vector<std::vector<StepperMotor*>> result;
    for (PrinterRail* rail : listed)
        result.emplace_back(rail->steppers.begin(), rail->steppers.end());
    return result;
}
