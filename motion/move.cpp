/*
 * Works out one move's geometry, limits and speed profile. Limits are held as squared speeds,
 * because constant acceleration changes the squared speed by 2 x acceleration x distance, so
 * planning needs only sums and minima. The constructor fills everything through derive, cap_speed
 * then tightens it, junction_speed builds on limits the previous move must already have settled,
 * and set_trapezoid finally turns squared speeds into distances and times.
 */
#include "motion/move.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace {

// The half-angle values of a corner at a direction product of 0.999999:
// anything straighter is planned as this corner, so that the corner radius
// stays finite.
constexpr double STRAIGHT_PRODUCT = 0.999999;
constexpr double STRAIGHT_SIN = 0.9999997499999688;
constexpr double STRAIGHT_COS = 7.071067811967142e-4;
constexpr double STRAIGHT_ONE_MINUS_SIN = 2.500000312322115e-7;

} // namespace

Move::Move(const MoveLimits& limits, const Coord& start, const Coord& target, double requested_speed)
    : start_position(start)
{
    // Set before derive, which squares the speed and divides the length by it.
    speed = requested_speed <= limits.max_velocity ? requested_speed : limits.max_velocity;
    derive(target, limits.max_accel, limits.accel_to_decel);
    if (!xyz_motion) {
        // The extruder caps an extrude-only move itself.
        speed = requested_speed;
        // derive used the capped speed, so both values are redone: 5 mm of filament at a requested
        // 100 mm/s under a cap of 50 goes from 0.1 s to 0.05 s.
        max_cruise_speed_sq = speed * speed;
        min_duration = length / speed;
    }
}

void Move::derive(const Coord& target, double max_accel, double accel_to_decel)
{
    end_position = target;
    acceleration = max_accel;
    xyz_motion = true;
    for (size_t i = 0; i < axis_deltas.size(); ++i)
        axis_deltas[i] = target[i] - start_position[i];
    length = std::sqrt(axis_deltas[0] * axis_deltas[0] + axis_deltas[1] * axis_deltas[1] +
                       axis_deltas[2] * axis_deltas[2]);
    double scale;
    // A tiny xyz distance is snapped to none and the e distance becomes the length; if that is
    // tiny too, scale 0 avoids dividing by it and direction stays zero.
    if (length < MIN_XYZ_LENGTH) {
        for (size_t i = 0; i < 3; ++i) {
            end_position[i] = start_position[i];
            axis_deltas[i] = 0.0;
        }
        xyz_motion = false;
        acceleration = EXTRUDE_ONLY_ACCEL;
        length = std::fabs(axis_deltas[3]);
        scale = length > MIN_XYZ_LENGTH ? 1.0 / length : 0.0;
    } else {
        scale = 1.0 / length;
    }
    for (size_t i = 0; i < direction.size(); ++i)
        direction[i] = axis_deltas[i] * scale;
    max_start_speed_sq = 0.0;
    max_smooth_start_sq = 0.0;
    speed_sq_gain = 2.0 * length * acceleration;
    max_cruise_speed_sq = speed * speed;
    min_duration = length / speed;
    smooth_speed_sq_gain = 2.0 * length * accel_to_decel;
    start_speed = cruise_speed = end_speed = 0.0;
    accel_time = cruise_time = decel_time = 0.0;
    accel_distance = cruise_distance = decel_distance = 0.0;
}

void Move::cap_speed(double new_speed, double accel)
{
    if (new_speed * new_speed < max_cruise_speed_sq) {
        max_cruise_speed_sq = new_speed * new_speed;
        min_duration = length / new_speed;
    }
    acceleration = std::min(accel, acceleration);
    speed_sq_gain = 2.0 * length * acceleration;
    // The lowered acceleration may fall below the smoothed one, so the smoothed gain is held to
    // the real gain.
    smooth_speed_sq_gain = std::min(smooth_speed_sq_gain, speed_sq_gain);
}

void Move::set_trapezoid(double start_sq, double cruise_sq, double end_sq)
{
    double half_inv_accel = 0.5 / acceleration;
    // With length 30, acceleration 1000 and squared speeds 0, 10000, 0, the ramps take 5 mm and
    // 0.1 s each, leaving 20 mm of cruise at 100 mm/s for 0.2 s.
    accel_distance = (cruise_sq - start_sq) * half_inv_accel;
    decel_distance = (cruise_sq - end_sq) * half_inv_accel;
    cruise_distance = length - accel_distance - decel_distance;
    start_speed = std::sqrt(start_sq);
    cruise_speed = std::sqrt(cruise_sq);
    end_speed = std::sqrt(end_sq);
    accel_time = accel_distance / ((start_speed + cruise_speed) * 0.5);
    decel_time = decel_distance / ((cruise_speed + end_speed) * 0.5);
    cruise_time = cruise_distance / cruise_speed;
    // A profile without finite times (a move of no length, no speed or no
    // acceleration) cannot be placed on the print-time line.
    if (!std::isfinite(accel_time) || !std::isfinite(cruise_time) || !std::isfinite(decel_time) ||
        !std::isfinite(cruise_distance))
        throw std::runtime_error(describe_end("Move profile is not finite"));
}

void Move::junction_speed(const Move& previous, double corner_deviation, double extruder_limit)
{
    // The corner limits stay at derive's zero here, so an extrude-only move and its neighbours
    // meet at standstill.
    if (!xyz_motion || !previous.xyz_motion)
        return;
    double product = direction[0] * previous.direction[0] + direction[1] * previous.direction[1] +
                     direction[2] * previous.direction[2];
    if (product < -STRAIGHT_PRODUCT)
        return;  // a reversal starts from standstill
    double sin_half, cos_half, radius;
    if (product > STRAIGHT_PRODUCT) {
        sin_half = STRAIGHT_SIN;
        cos_half = STRAIGHT_COS;
        radius = corner_deviation * STRAIGHT_SIN / STRAIGHT_ONE_MINUS_SIN;
    } else {
        // Half-angle formulas from the cosine of the turn: a right-angle corner has product 0,
        // sin_half 0.7071 and a radius of 2.414 times the deviation; 0.05 mm at 1000 mm/s^2 then
        // allows 120.7, about 11 mm/s.
        sin_half = std::sqrt((product + 1.0) * 0.5);
        cos_half = std::sqrt((1.0 - product) * 0.5);
        radius = sin_half * corner_deviation / (1.0 - sin_half);
    }
    double tan_half = sin_half / cos_half;
    // The arc that replaces the corner touches each move no further than its middle.
    double limit = std::min({radius * acceleration, radius * previous.acceleration,
                             0.5 * length * tan_half * acceleration,
                             0.5 * previous.length * tan_half * previous.acceleration, extruder_limit,
                             max_cruise_speed_sq, previous.max_cruise_speed_sq,
                             previous.max_start_speed_sq + previous.speed_sq_gain});
    max_start_speed_sq = limit;
    // The smoothed limit builds on the previous move's own smoothed limit and never exceeds the
    // real one.
    max_smooth_start_sq =
        std::min(max_start_speed_sq, previous.max_smooth_start_sq + previous.smooth_speed_sq_gain);
}

// Starts from the given limits afresh: earlier cap_speed and junction_speed results are lost, so
// both have to be applied after it.
void Move::retarget(const Coord& new_end, double max_accel, double accel_to_decel)
{
    derive(new_end, max_accel, accel_to_decel);
}

std::string Move::describe_end(const std::string& message) const
{
    std::ostringstream text;
    text << message << ": " << end_position[0] << ' ' << end_position[1] << ' ' << end_position[2] << ' '
         << end_position[3];
    return text.str();
}
