// Delta kinematics: three vertical towers ("stepper_x", "stepper_y",
// "stepper_z" drive towers a, b, c; their "angle" and "arm_length" come from
// "stepper_a", "stepper_b", "stepper_c") on a circle of "delta_radius".
// Every kinematic move is refused until the towers are homed; targets that an
// arm cannot reach or that lift a carriage above its top are refused with
// "Move out of range"; moves near the edge of the reachable region and moves
// in z are slowed. The effector position comes from the carriage heights by
// trilateration. Host thread only.
#pragma once

#include "motion/kinematics.h"

#include <array>

class Printer;
class ToolHead;

class DeltaKinematics : public Kinematics {
public:
    // An "arm_length" not above "delta_radius", or step distances too large
    // for the arms, is a ConfigError: the geometry would not be a number.
    DeltaKinematics(Printer& printer, ToolHead& toolhead, const std::string& section);
    DeltaKinematics(const DeltaKinematics&) = delete;
    DeltaKinematics& operator=(const DeltaKinematics&) = delete;

    // A tower's stepper missing from the map stands at 0.0 and is entered.
    std::vector<double> position_from_steppers(std::map<std::string, double>& positions) override;
    // Homing axes exactly (0, 1, 2) clear needs_homing.
    void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes) override;
    void clear_z_homed() override {}
    // All three towers together; a failure leaves them unhomed and throws "G28 error".
    void home(Homing& homing) override;
    void on_motors_off(double print_time, double unused) override;
    bool validate_move(Move& move) override;
    // "axis_minimum", "axis_maximum", and "homed_axes" ("x,y,z,") once homed.
    std::map<std::string, std::string> get_status(double eventtime) override;
    // The effector for three carriage heights (towers a, b, c).
    std::vector<double> position_from_carriages(const std::vector<double>& heights) const;

    double max_velocity = 0.0;
    double max_accel = 0.0;
    double delta_radius = 0.0;
    std::array<double, 3> tower_arm_length{};
    std::array<double, 3> tower_arm_length_sq{};
    std::array<double, 3> carriage_top{};
    std::array<double, 3> tower_angle{};
    std::array<std::array<double, 2>, 3> tower_xy{};
    bool needs_homing = true;
    double fast_path_radius_sq = -1.0;
    std::vector<double> home_point;
    double z_ceiling = 0.0;
    double z_floor = 0.0;
    double full_reach_z = 0.0;
    double slow_radius_sq = 0.0;
    double slower_radius_sq = 0.0;
    double reach_radius_sq = 0.0;

private:
    void build(const std::string& section);
    // Whether every arm reaches the point with its carriage at most at its top.
    bool within_frame(double x, double y, double z) const;

    Printer& printer_;
    ToolHead& toolhead_;
};
