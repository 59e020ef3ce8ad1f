/*
 * Converts between a nozzle position and three carriage step counts, using geometry held as plain
 * numbers. The constructor derives tower_xy and carriage_top once from the radius, angles, arms
 * and endstops, and both conversions read those derived arrays together with the arms and step
 * distances. A later write to a public field such as delta_radius does not refresh them. To change
 * the geometry, take the map from to_parameter_map, edit it and build a new object with
 * from_parameter_map.
 */
#include "motion/delta_parameter_set.h"

#include "host/config_file.h"
#include "motion/vector_math.h"

#include <cmath>

namespace {

constexpr double PI = 3.141592653589793;
constexpr char TOWERS[3] = {'a', 'b', 'c'};
constexpr const char* RAIL_SECTIONS[3] = {"stepper_x", "stepper_y", "stepper_z"};

}  // namespace

DeltaParameterSet::DeltaParameterSet(double radius, const std::array<double, 3>& angles,
                                     const std::array<double, 3>& arms, const std::array<double, 3>& endstops,
                                     const std::array<double, 3>& step_distances)
    : delta_radius(radius), tower_angle(angles), tower_arm_length(arms), tower_endstop(endstops),
      tower_step_distance(step_distances)
{
    for (size_t i = 0; i < 3; ++i) {
        // Angles are in degrees from the +X axis: radius 100 at angle 90 puts the tower at (0,
        // 100), up to rounding.
        tower_xy[i] = {std::cos(angles[i] * PI / 180.0) * radius, std::sin(angles[i] * PI / 180.0) * radius};
        // Carriage height that holds the nozzle over the centre at the endstop height. Arm 250 and
        // radius 150 give a rise of 200, so endstop 300 puts the top at 500. An arm shorter than
        // the radius gives NaN.
        carriage_top[i] = endstops[i] + std::sqrt(arms[i] * arms[i] - radius * radius);
    }
}

DeltaParameterSet DeltaParameterSet::from_parameter_map(std::map<std::string, double>& parameters)
{
    double radius = parameters["radius"];
    std::array<double, 3> angles{}, arms{}, endstops{}, step_distances{};
    for (size_t i = 0; i < 3; ++i) {
        const std::string letter(1, TOWERS[i]);
        angles[i] = parameters["angle_" + letter];
        arms[i] = parameters["arm_" + letter];
        endstops[i] = parameters["endstop_" + letter];
        step_distances[i] = parameters["stepdist_" + letter];
    }
    return DeltaParameterSet(radius, angles, arms, endstops, step_distances);
}

std::pair<std::vector<std::string>, std::map<std::string, double>>
DeltaParameterSet::to_parameter_map(bool with_arms) const
{
    std::map<std::string, double> parameters{{"radius", delta_radius}};
    for (size_t i = 0; i < 3; ++i) {
        const std::string letter(1, TOWERS[i]);
        parameters["angle_" + letter] = tower_angle[i];
        parameters["arm_" + letter] = tower_arm_length[i];
        parameters["endstop_" + letter] = tower_endstop[i];
        parameters["stepdist_" + letter] = tower_step_distance[i];
    }
    // angle_c and the step distances are in the map but not in this list. Turning all three towers
    // by the same angle only rotates the frame, so a fixed angle_c pins its orientation.
    std::vector<std::string> names{"radius", "angle_a", "angle_b", "endstop_a", "endstop_b", "endstop_c"};
    if (with_arms)
        names.insert(names.end(), {"arm_a", "arm_b", "arm_c"});
    return {names, parameters};
}

std::array<double, 3> DeltaParameterSet::endstop_steps_from_position(double x, double y, double z) const
{
    std::array<double, 3> steps{};
    for (size_t i = 0; i < 3; ++i) {
        double dx = tower_xy[i][0] - x;
        double dy = tower_xy[i][1] - y;
        // The arm is the hypotenuse, so the carriage stands above the point by the other leg. A
        // point farther from the tower than the arm is long gives NaN.
        double height = std::sqrt(tower_arm_length[i] * tower_arm_length[i] - dx * dx - dy * dy) + z;
        // Counted downwards and not rounded: top 500, height 200 and step distance 0.01 give
        // 30000.
        steps[i] = (carriage_top[i] - height) / tower_step_distance[i];
    }
    return steps;
}

std::array<double, 3> DeltaParameterSet::position_from_endstop_steps(double s_a, double s_b, double s_c) const
{
    const double steps[3] = {s_a, s_b, s_c};
    std::array<Vec3, 3> centres;
    std::array<double, 3> radii_sq;
    for (size_t i = 0; i < 3; ++i) {
        // The inverse of the method above: each carriage is the centre of a sphere with its arm as
        // radius, and the nozzle is where the three spheres meet.
        centres[i] = {tower_xy[i][0], tower_xy[i][1], carriage_top[i] - steps[i] * tower_step_distance[i]};
        radii_sq[i] = tower_arm_length[i] * tower_arm_length[i];
    }
    return trilaterate(centres, radii_sq);
}

// The step distances are not written.
void DeltaParameterSet::write_to_config(ConfigFile& config) const
{
    config.set_float("printer", "delta_radius", delta_radius);
    for (size_t i = 0; i < 3; ++i) {
        const std::string section = std::string("stepper_") + TOWERS[i];
        config.set_float(section, "angle", tower_angle[i]);
        config.set_float(section, "arm_length", tower_arm_length[i]);
        // The tower rails read their endstops from the x, y, z sections.
        config.set_float(RAIL_SECTIONS[i], "position_endstop", tower_endstop[i]);
    }
}
