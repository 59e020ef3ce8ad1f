/*
 * Checks a single move without a queue: the geometry and limits derived on construction, how
 * capping and retargeting change them, and which speed profiles are refused. Speeds are mostly
 * held as squares, so a gain over a length is 2 * length * acceleration.
 */
#include "motion/move.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const MoveLimits MOVE_LIMITS{100.0, 1000.0, 500.0};

TEST(Move, AnExtrudeOnlyMoveTakesTheExtrusionAsItsLengthAndItsSpeedUncapped)
{
    // A z motion of 1e-8 mm is too small to count as travel, so the 4 mm of extrusion become the
    // length and the velocity limit of 100 does not apply.
    Move move(MOVE_LIMITS, {1, 2, 3, 0}, {1, 2, 3 + 1e-8, 4}, 150);
    EXPECT_FALSE(move.xyz_motion);
    EXPECT_DOUBLE_EQ(move.acceleration, Move::EXTRUDE_ONLY_ACCEL);
    EXPECT_DOUBLE_EQ(move.length, 4.0);
    EXPECT_DOUBLE_EQ(move.speed, 150.0);
    EXPECT_DOUBLE_EQ(move.end_position[2], 3.0);  // the tiny z motion is dropped
    EXPECT_DOUBLE_EQ(move.axis_deltas[2], 0.0);
    EXPECT_DOUBLE_EQ(move.direction[3], 1.0);
    EXPECT_DOUBLE_EQ(move.min_duration, 4.0 / 150.0);
    EXPECT_DOUBLE_EQ(move.max_cruise_speed_sq, 22500.0);
}

TEST(Move, AMoveWithXyzMotionIsCappedAtMaxVelocity)
{
    Move move(MOVE_LIMITS, {0, 0, 0, 0}, {3, 4, 0, 1}, 150);
    EXPECT_TRUE(move.xyz_motion);
    // Extrusion adds nothing to the length of a travelling move: 3 and 4 give 5, and the
    // extruder's direction is 1 / 5 = 0.2.
    EXPECT_DOUBLE_EQ(move.length, 5.0);
    EXPECT_DOUBLE_EQ(move.speed, 100.0);
    EXPECT_DOUBLE_EQ(move.direction[0], 0.6);
    EXPECT_DOUBLE_EQ(move.direction[3], 0.2);
    // 2 * 5 * 1000, and with the smoothing acceleration 2 * 5 * 500.
    EXPECT_DOUBLE_EQ(move.speed_sq_gain, 10000.0);
    EXPECT_DOUBLE_EQ(move.smooth_speed_sq_gain, 5000.0);
}

TEST(Move, CapSpeedOnlyLowers)
{
    Move move(MOVE_LIMITS, {0, 0, 0, 0}, {10, 0, 0, 0}, 100);
    // Both values lie above the move's own, so nothing changes.
    move.cap_speed(200, 2000);
    EXPECT_DOUBLE_EQ(move.max_cruise_speed_sq, 10000.0);
    EXPECT_DOUBLE_EQ(move.acceleration, 1000.0);
    move.cap_speed(50, 400);
    EXPECT_DOUBLE_EQ(move.max_cruise_speed_sq, 2500.0);
    // 10 mm at the new 50 mm/s; the gain below follows the lower acceleration, 2 * 10 * 400.
    EXPECT_DOUBLE_EQ(move.min_duration, 0.2);
    EXPECT_DOUBLE_EQ(move.acceleration, 400.0);
    EXPECT_DOUBLE_EQ(move.speed_sq_gain, 8000.0);
    EXPECT_DOUBLE_EQ(move.smooth_speed_sq_gain, 8000.0);  // below 2 x 10 x 500 now
}

TEST(Move, RetargetRecomputesTheGeometryAndKeepsSpeedAndCallbacks)
{
    Move move(MOVE_LIMITS, {0, 0, 0, 0}, {10, 0, 0, 2}, 80);
    move.cap_speed(20, 300);
    move.end_callbacks.push_back([](double, double) {});
    move.retarget({5, 0, 0, 2}, 1000, 500);
    EXPECT_DOUBLE_EQ(move.length, 5.0);
    EXPECT_DOUBLE_EQ(move.speed, 80.0);
    // Retargeting drops the earlier cap of 20 and returns to the requested speed, 80 * 80; a cap
    // still wanted has to be applied again.
    EXPECT_DOUBLE_EQ(move.max_cruise_speed_sq, 6400.0);
    EXPECT_DOUBLE_EQ(move.acceleration, 1000.0);
    EXPECT_DOUBLE_EQ(move.direction[3], 0.4);
    EXPECT_EQ(move.end_callbacks.size(), 1u);
    // Pulled back onto its start in xyz it becomes an extrude-only move.
    move.retarget({0, 0, 0, 2}, 1000, 500);
    EXPECT_FALSE(move.xyz_motion);
    EXPECT_DOUBLE_EQ(move.length, 2.0);
    EXPECT_DOUBLE_EQ(move.speed, 80.0);
}

TEST(Move, AProfileWithoutFiniteTimesIsRefused)
{
    struct Case {
        const char* what;
        Move::Coord target;
        // Squared speeds, in the order set_trapezoid takes them.
        double start_sq, cruise_sq, end_sq;
    };
    const Case cases[] = {
        {"no length and no speed", {0, 0, 0, 0}, 0, 0, 0},
        {"a length and no cruise speed", {10, 0, 0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Move move(MOVE_LIMITS, {0, 0, 0, 0}, c.target, 50);
        // Dividing distance by speed would give 0 / 0 in the first case and 10 / 0 in the second.
        // Only this call may throw; building the move, even with no length, must succeed.
        EXPECT_THROW(move.set_trapezoid(c.start_sq, c.cruise_sq, c.end_sq), std::runtime_error);
    }
    // A planned profile passes.
    Move move(MOVE_LIMITS, {0, 0, 0, 0}, {10, 0, 0, 0}, 50);
    // Reaching 50 mm/s takes 2500 / 2000 = 1.25 mm at each end, leaving 7.5 mm to cruise.
    EXPECT_NO_THROW(move.set_trapezoid(0, 2500, 0));
}

} // namespace
