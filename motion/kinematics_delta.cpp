/*
 * Runs a machine with three vertical towers whose carriages hold the effector by arms, so one
 * position depends on all three together. Construction derives from the arm lengths and the radius
 * where each carriage stands at its top, how high the effector can go and how far out it must slow
 * down. validate_move uses these values to refuse or slow moves, and keeps a radius within which
 * the next level moves need no check. Homing, position changes and switched-off motors reset that
 * radius. Homed state is a single flag, since the towers home together.
 */
#include "motion/kinematics_delta.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/console_reply.h"
#include "host/homing.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/move.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "motion/vector_math.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

constexpr double DELTA_PI = 3.141592653589793;
constexpr const char* TOWER_SECTIONS[3] = {"stepper_a", "stepper_b", "stepper_c"};
// Degrees counter-clockwise from the x axis, 120 apart. With a radius of 100 the towers stand at
// about (-86.6, -50), (86.6, -50) and (0, 100).
constexpr double DEFAULT_ANGLES[3] = {210.0, 330.0, 90.0};
// Rounding allowed at the edges of the frame: the homing move ends with
// every carriage exactly at its top.
constexpr double FRAME_ROUNDING = 1e-6;

}  // namespace

DeltaKinematics::DeltaKinematics(Printer& printer, ToolHead& toolhead, const std::string& section)
    : printer_(printer), toolhead_(toolhead)
{
    build(section);
}

void DeltaKinematics::build(const std::string& section)
{
    const ConfigFile& config = *printer_.configfile();
    rails.push_back(own_rail(std::make_unique<PrinterRail>(printer_, AXIS_SECTIONS[0], false, DBL_MAX)));
    // Read before the other two rails are built because their constructors take it.
    double first_endstop = rails[0]->homing_params().position_endstop;
    rails.push_back(own_rail(std::make_unique<PrinterRail>(printer_, AXIS_SECTIONS[1], false, first_endstop)));
    rails.push_back(own_rail(std::make_unique<PrinterRail>(printer_, AXIS_SECTIONS[2], false, first_endstop)));

    printer_.on_event_time("stepper_enable:motor_off",
                           [this](double print_time) { on_motors_off(print_time, 0.0); });
    std::vector<double> velocity = toolhead_.velocity_limits();
    max_velocity = velocity[0];
    max_accel = velocity[1];
    max_z_velocity = config.read_float(section, "max_z_velocity", max_velocity, DBL_MIN, max_velocity, 0.0);
    delta_radius = config.read_float(section, "delta_radius", PrinterRail::NO_DEFAULT, DBL_MIN, DBL_MAX, 0.0);
    double print_radius = config.read_float(section, "print_radius", delta_radius, DBL_MIN, DBL_MAX, 0.0);
    // The first tower's arm length is the fallback for the other towers and has none of its own.
    double arm = config.read_float(TOWER_SECTIONS[0], "arm_length", PrinterRail::NO_DEFAULT, DBL_MIN, DBL_MAX,
                                   delta_radius);
    for (size_t i = 0; i < 3; ++i) {
        tower_arm_length[i] = config.read_float(TOWER_SECTIONS[i], "arm_length", arm, DBL_MIN, DBL_MAX, delta_radius);
        // An arm no longer than the radius cannot lift the effector off
        // the tower circle: every height and radius below would be NaN.
        if (!(tower_arm_length[i] > delta_radius))
            throw ConfigError(TOWER_SECTIONS[i], "arm_length",
                              config_error_text(TOWER_SECTIONS[i], "arm_length", "must be above delta_radius"));
        tower_arm_length_sq[i] = tower_arm_length[i] * tower_arm_length[i];
        // Height of a carriage when the effector is at the centre at endstop height. With arm 250,
        // radius 150 and endstop 300 it is 300 + sqrt(62500 - 22500) = 500.
        carriage_top[i] = rails[i]->homing_params().position_endstop +
                          std::sqrt(tower_arm_length_sq[i] - delta_radius * delta_radius);
    }
    for (size_t i = 0; i < 3; ++i) {
        tower_angle[i] = config.read_float(TOWER_SECTIONS[i], "angle", DEFAULT_ANGLES[i]);
        tower_xy[i] = {std::cos(tower_angle[i] * DELTA_PI / 180.0) * delta_radius,
                       std::sin(tower_angle[i] * DELTA_PI / 180.0) * delta_radius};
        rails[i]->setup_delta_solver(tower_arm_length_sq[i], tower_xy[i][0], tower_xy[i][1]);
    }
    for (PrinterRail* rail : rails) {
        rail->set_trapezoid_queue(toolhead_.move_queue());
        add_step_sources(printer_, toolhead_, *rail);
    }
    needs_homing = true;
    fast_path_radius_sq = -1.0;
    // Where the effector hangs with every carriage at its top. Equal towers put it on the centre
    // line; unequal arms or endstops may shift it sideways.
    home_point = position_from_carriages({carriage_top[0], carriage_top[1], carriage_top[2]});
    z_ceiling = std::min({rails[0]->homing_params().position_endstop, rails[1]->homing_params().position_endstop,
                          rails[2]->homing_params().position_endstop});
    z_floor = config.read_float("printer", "minimum_z_position", 0.0, DBL_MIN, z_ceiling);
    // Up to this height no carriage can pass its top, whatever the xy position, because a carriage
    // is at most one arm length above the effector. With top 500 and arm 250 it is 250.
    full_reach_z = DBL_MAX;
    for (size_t i = 0; i < 3; ++i)
        full_reach_z = std::min(full_reach_z, carriage_top[i] - tower_arm_length[i]);

    double half_step = DBL_MAX;
    for (PrinterRail* rail : rails)
        half_step = std::min(half_step, 0.5 * rail->get_steppers().front()->step_distance());
    double min_arm = *std::min_element(tower_arm_length.begin(), tower_arm_length.end());
    // Radius at which a carriage moves r times as fast as the effector moving straight away from
    // its tower, less a small allowance for the step size. The shortest arm gives the tightest
    // result. With arm 250 and radius 150, leaving out the step terms, r = 3 gives 3 * 250 /
    // sqrt(10) - 150, about 87.2; r = 6 gives 96.6 and r = 12 gives 99.1.
    auto reach = [&](double r) {
        return r * std::sqrt(min_arm * min_arm / (r * r + 1.0) - half_step * half_step) + half_step - delta_radius;
    };
    // Kept squared, so that checking a move needs no square root for its radius.
    slow_radius_sq = reach(3.0) * reach(3.0);
    slower_radius_sq = reach(6.0) * reach(6.0);
    // The outer radius is the smallest of the configured print radius, the point where the
    // shortest arm would lie flat, and the 12-fold ratio. In the example above, with print_radius
    // left out, it is min(150, 100, 99.1) = 99.1.
    double radius = std::min({print_radius, min_arm - delta_radius, reach(12.0)});
    reach_radius_sq = radius * radius;
    // Steps as long as the arms leave no reachable region at all.
    if (!std::isfinite(slow_radius_sq) || !std::isfinite(slower_radius_sq) || !std::isfinite(reach_radius_sq) ||
        !std::isfinite(home_point[2]))
        throw ConfigError(TOWER_SECTIONS[0], "arm_length",
                          config_error_text(TOWER_SECTIONS[0], "arm_length",
                                            "leaves no reachable region with these step distances"));
    double r = std::sqrt(reach_radius_sq);
    axis_minimum = {-r, -r, z_floor, 0.0};
    axis_maximum = {r, r, z_ceiling, 0.0};
    // Gives the rails a starting position; the empty axis list keeps needs_homing set.
    set_position({0.0, 0.0, 0.0, 0.0}, {});
}

std::vector<double> DeltaKinematics::position_from_carriages(const std::vector<double>& heights) const
{
    // The effector is one arm length from each carriage, so it lies where three spheres around the
    // carriages meet, each with its arm as radius.
    std::array<Vec3, 3> centres;
    std::array<double, 3> radii_sq;
    for (size_t i = 0; i < 3; ++i) {
        centres[i] = {tower_xy[i][0], tower_xy[i][1], heights[i]};
        radii_sq[i] = tower_arm_length_sq[i];
    }
    Vec3 point = trilaterate(centres, radii_sq);
    return {point[0], point[1], point[2]};
}

std::vector<double> DeltaKinematics::position_from_steppers(std::map<std::string, double>& positions)
{
    std::vector<double> heights;
    // A name missing from the map is entered with 0.0, so its carriage counts as standing at
    // height 0.
    for (PrinterRail* rail : rails)
        heights.push_back(positions[rail->get_steppers().front()->get_name()]);
    return position_from_carriages(heights);
}

void DeltaKinematics::set_position(const std::vector<double>& position, const std::vector<int>& homing_axes)
{
    for (PrinterRail* rail : rails)
        rail->set_position(position);
    // The stored radius was worked out for the height and end point of an earlier move; after a
    // jump the next move needs the full check.
    fast_path_radius_sq = -1.0;
    // Only exactly this list marks the machine homed; {2} or {2, 1, 0} changes nothing.
    if (homing_axes == std::vector<int>{0, 1, 2})
        needs_homing = false;
}

void DeltaKinematics::home(Homing& homing)
{
    // Whatever axes were asked for, all three are homed, because a single tower gives no
    // coordinate.
    homing.set_homing_axes({0, 1, 2});
    double largest_arm_sq = *std::max_element(tower_arm_length_sq.begin(), tower_arm_length_sq.end());
    std::vector<double> start = home_point;
    // Pretends to start far below the bed so the upward move outlasts the real travel. With arm
    // 250 and outer radius 99.1, z is about -1.5 * 229.5 = -344.
    start[2] = -1.5 * std::sqrt(largest_arm_sq - reach_radius_sq);
    std::vector<double> target = home_point;
    start.push_back(COORD_NOT_GIVEN);
    target.push_back(COORD_NOT_GIVEN);
    // The homing cleared needs_homing when it began: towers whose switches
    // never triggered must not count as homed.
    if (!homing.home_rails(rails, start, target))
        fail_homing();
}

// fail_homing gets here too through the virtual call, so a failed homing sets the flag again.
void DeltaKinematics::on_motors_off(double /*print_time*/, double /*unused*/)
{
    needs_homing = true;
    fast_path_radius_sq = -1.0;
}

bool DeltaKinematics::within_frame(double x, double y, double z) const
{
    for (size_t i = 0; i < 3; ++i) {
        double dx = tower_xy[i][0] - x;
        double dy = tower_xy[i][1] - y;
        // Square of the carriage's height above the effector. A negative value means the arm is
        // too short for that distance; a tiny negative one is taken as 0 below.
        double below = tower_arm_length_sq[i] - dx * dx - dy * dy;
        if (below < -FRAME_ROUNDING)
            return false;
        // With arm 250, radius 150 and top 500, the centre at z 300 gives 200 + 300 = 500 and
        // passes, while z 301 gives 501 and is refused.
        double carriage = std::sqrt(std::max(below, 0.0)) + z;
        if (carriage > carriage_top[i] + FRAME_ROUNDING)
            return false;
    }
    return true;
}

bool DeltaKinematics::validate_move(Move& move)
{
    const double x = move.end_position[0];
    const double y = move.end_position[1];
    const double z = move.end_position[2];
    const double z_delta = move.axis_deltas[2];
    const double end_r2 = x * x + y * y;
    // A level move that stays inside the stored radius needs no refusal and no slowdown. Resets
    // store -1, which no squared radius can meet, so an unhomed machine always reaches the test
    // below.
    if (end_r2 <= fast_path_radius_sq && z_delta == 0.0)
        return true;
    if (needs_homing)
        return false;
    // Beyond an arm's reach the solver would take the root of a negative
    // number; above its top a carriage would run into the frame.
    if (!within_frame(x, y, z)) {
        const std::string refusal = move.describe_end("Move out of range");
        console_reply_error(refusal);
        toolhead_.note_refusal(refusal);
        return false;
    }
    // From here on nothing is refused; limit only becomes the radius kept for later moves, and -1
    // sends the next move through the full check.
    double limit = reach_radius_sq;
    // Above full_reach_z the reachable area narrows, so the stored radius shrinks with height:
    // with a ceiling of 300, z 280 leaves a radius of 20.
    if (z > full_reach_z)
        limit = std::min(limit, (z_ceiling - z) * (z_ceiling - z));
    if (end_r2 > limit || z > z_ceiling || z < z_floor)
        limit = -1.0;
    if (z_delta != 0.0) {
        // The whole move is held to the z speed whatever its z share, because a little z may come
        // with fast carriage travel; the acceleration stays as it is.
        move.cap_speed(max_z_velocity, move.acceleration);
        limit = -1.0;
    }
    const double start_r2 =
        move.start_position[0] * move.start_position[0] + move.start_position[1] * move.start_position[1];
    // The point of a straight line farthest from the centre is one of its ends, so testing both
    // covers the whole path.
    const double extreme = std::max(end_r2, start_r2);
    if (extreme > slow_radius_sq) {
        // Far out the carriages move much faster than the effector. With max_velocity 300, a level
        // move is capped at 150 beyond the first radius and at 75 beyond the second.
        double f = extreme > slower_radius_sq ? 0.25 : 0.5;
        double v = z_delta != 0.0 ? max_z_velocity : max_velocity;
        move.cap_speed(v * f, max_accel * f);
        limit = -1.0;
    }
    // Never larger than the slow radius, or the fast path would let moves skip the slowdown.
    fast_path_radius_sq = std::min(limit, slow_radius_sq);
    return true;
}

// Homed state comes from the flag and not from the base's soft limits, which this class does not
// set, so it reports either all three axes or none.
std::map<std::string, std::string> DeltaKinematics::get_status(double /*eventtime*/)
{
    std::map<std::string, std::string> status;
    // The screen and the heater calibrations ask for a G28 while this is missing.
    if (!needs_homing)
        status["homed_axes"] = "x,y,z,";
    add_range_status(status);
    return status;
}
