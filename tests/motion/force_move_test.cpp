// The timing of a single-stepper forced move.
#include "motion/force_move.h"

#include <gtest/gtest.h>

TEST(ForceMoveTest, MoveDurationOfASingleStepperTrapezoid)
{
    struct Case {
        const char* what;
        double distance, speed, accel;
        ForcedMoveTiming timing;
    };
    // First case: the ramp to 5 at 100 takes 0.05 s and 0.125 mm, twice, leaving 9.75 mm for 1.95
    // s of cruise. In the second the 1 mm ends the ramp at sqrt(1 * 25) = 5, below the 10 asked
    // for.
    const Case cases[] = {
        {"accelerate, cruise, decelerate", 10, 5, 100, {1, 0.05, 1.95, 5}},
        {"too short to reach the speed: no cruise", 1, 10, 25, {1, 0.2, 0, 5}},
        {"backwards: the same timing", -3, 5, 100, {-1, 0.05, 0.55, 5}},
        {"no acceleration: constant speed", 10, 4, 0, {1, 0, 2.5, 4}},
        {"no distance", 0, 4, 100, {1, 0, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForcedMoveTiming t = move_duration(c.distance, c.speed, c.accel);
        // The sign is held apart from the times, and a zero distance counts as forward.
        EXPECT_EQ(t.direction, c.timing.direction);
        EXPECT_NEAR(t.accel_time, c.timing.accel_time, 1e-12);
        EXPECT_NEAR(t.cruise_time, c.timing.cruise_time, 1e-12);
        EXPECT_NEAR(t.cruise_speed, c.timing.cruise_speed, 1e-12);
        // The whole move: twice the ramp and the cruise.
        EXPECT_NEAR(2 * t.accel_time + t.cruise_time, 2 * c.timing.accel_time + c.timing.cruise_time, 1e-12);
    }
}
