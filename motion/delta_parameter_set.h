// The geometry of a delta machine as named calibration parameters ("radius",
// and per tower a, b, c: "angle_", "arm_", "endstop_", "stepdist_" followed
// by the letter): to and from a name -> value map, between a point and the
// steps each carriage stands below its top, and written back into the
// configuration. A plain value; nothing is validated.
#pragma once

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ConfigFile;

class DeltaParameterSet {
public:
    DeltaParameterSet(double radius, const std::array<double, 3>& angles, const std::array<double, 3>& arms,
                      const std::array<double, 3>& endstops, const std::array<double, 3>& step_distances);

    // Names missing from the map read as 0.0 and are entered with it.
    static DeltaParameterSet from_parameter_map(std::map<std::string, double>& parameters);
    // The names a calibration may adjust (the arms only with with_arms) and
    // the whole map.
    std::pair<std::vector<std::string>, std::map<std::string, double>> to_parameter_map(bool with_arms) const;
    // How many steps each carriage stands below its top for the point.
    std::array<double, 3> endstop_steps_from_position(double x, double y, double z) const;
    std::array<double, 3> position_from_endstop_steps(double s_a, double s_b, double s_c) const;
    // "delta_radius" of "printer"; "angle" and "arm_length" of "stepper_a",
    // "stepper_b", "stepper_c"; each tower's "position_endstop" into the
    // section its rail reads it from: "stepper_x", "stepper_y", "stepper_z".
    void write_to_config(ConfigFile& config) const;

    double delta_radius;
    std::array<double, 3> tower_angle;
    std::array<double, 3> tower_arm_length;
    std::array<double, 3> tower_endstop;
    std::array<double, 3> tower_step_distance;
    std::array<std::array<double, 2>, 3> tower_xy{};
    std::array<double, 3> carriage_top{};
};
