// One planned straight move: its geometry (x, y, z, e), its speed limits
// and, once the look-ahead has planned it, its trapezoidal speed profile
// (accelerate, cruise, decelerate). The kinematics and the extruder check a
// move before it is queued and may lower its limits (cap_speed) or pull its
// end back inside the axis limits (retarget).
//
// Positions are fixed arrays of four doubles so that building, queuing and
// releasing a move allocates nothing.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

// The tool head's limits that a new move takes.
struct MoveLimits {
    double max_velocity = 0.0;    // mm/s, cap of moves with xyz motion
    double max_accel = 0.0;       // mm/s^2
    double accel_to_decel = 0.0;  // mm/s^2, the smoothed acceleration
};

class Move {
public:
    using Coord = std::array<double, 4>;  // x, y, z, e
    // Run when the move is emitted, with the print time of its end and 0.0.
    using EndCallback = std::function<void(double, double)>;

    // The acceleration of a move without xyz motion: the extruder's own
    // limits apply to it (through cap_speed).
    static constexpr double EXTRUDE_ONLY_ACCEL = 99999999.9;
    // Below this xyz length a move counts as extrude-only.
    static constexpr double MIN_XYZ_LENGTH = 1e-7;

    // A move from start to target at requested_speed (mm/s).
    Move(const MoveLimits& limits, const Coord& start, const Coord& target, double requested_speed);

    // Lowers the cruise limit to speed and the acceleration to accel where
    // they are lower than the current ones.
    void cap_speed(double speed, double accel);
    // Fixes the profile from three squared speeds (start, cruise, end); the
    // planner guarantees start_sq <= cruise_sq and end_sq <= cruise_sq.
    void set_trapezoid(double start_sq, double cruise_sq, double end_sq);
    // The corner limits of this move queued behind previous. extruder_limit
    // is the active extruder's limit of the change of extrusion rate.
    void junction_speed(const Move& previous, double corner_deviation, double extruder_limit);
    // Replaces the end position and recomputes everything that depends on
    // it; the speed and the end callbacks stay.
    void retarget(const Coord& new_end, double max_accel, double accel_to_decel);
    // "<message>: x y z e" with each value in the default stream form.
    std::string describe_end(const std::string& message) const;

    // The profile: speeds (mm/s), phase times (s) and phase lengths (mm).
    double start_speed = 0.0;
    double cruise_speed = 0.0;
    double end_speed = 0.0;
    double accel_time = 0.0;
    double cruise_time = 0.0;
    double decel_time = 0.0;
    double accel_distance = 0.0;
    double cruise_distance = 0.0;
    double decel_distance = 0.0;

    Coord start_position{};
    Coord end_position{};
    double acceleration = 0.0;
    Coord axis_deltas{};
    std::vector<EndCallback> end_callbacks;
    double speed = 0.0;       // requested speed, capped at max_velocity with xyz motion
    bool xyz_motion = true;   // false for an extrude-only move
    double length = 0.0;      // xyz distance, or the e distance of an extrude-only move
    Coord direction{};        // axis_deltas / length
    double min_duration = 0.0;
    double max_start_speed_sq = 0.0;   // corner limit of the start (0: from standstill)
    double max_cruise_speed_sq = 0.0;
    double speed_sq_gain = 0.0;        // 2 x length x acceleration
    double max_smooth_start_sq = 0.0;
    double smooth_speed_sq_gain = 0.0; // 2 x length x accel_to_decel

private:
    // Everything derived from start, end, speed and the limits.
    void derive(const Coord& target, double max_accel, double accel_to_decel);
};
