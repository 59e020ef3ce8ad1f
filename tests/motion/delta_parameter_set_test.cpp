// The delta calibration parameters: the map round trip, the steps of a
// point below the carriage tops and back, and what is written into the
// configuration (the endstops where the tower rails read them).
#include "motion/delta_parameter_set.h"

#include "host/config_file.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Every tower gets its own angle, arm, endstop and step distance, so a mix-up between towers shows
// in the comparisons.
DeltaParameterSet sample()
{
    return DeltaParameterSet(100.0, {210.5, 329, 91}, {150, 151, 149.5}, {250, 250.5, 249}, {0.0125, 0.0126, 0.0124});
}

}  // namespace

TEST(DeltaParameterSetTest, MapRoundTripAndNames)
{
    DeltaParameterSet set = sample();
    // The names are the values a calibration may adjust, while the map holds the constructor's 13
    // numbers either way: the flag adds only the three arms to the names. angle_c is not named,
    // since turning all towers together only rotates the coordinates.
    auto without_arms = set.to_parameter_map(false);
    auto with_arms = set.to_parameter_map(true);
    EXPECT_EQ(without_arms.first,
              (std::vector<std::string>{"radius", "angle_a", "angle_b", "endstop_a", "endstop_b", "endstop_c"}));
    EXPECT_EQ(with_arms.first.size(), 9u);
    EXPECT_EQ(with_arms.first.back(), "arm_c");
    EXPECT_EQ(without_arms.second.size(), 13u);
    EXPECT_EQ(with_arms.second, without_arms.second);

    DeltaParameterSet back = DeltaParameterSet::from_parameter_map(with_arms.second);
    EXPECT_EQ(back.delta_radius, set.delta_radius);
    EXPECT_EQ(back.tower_angle, set.tower_angle);
    EXPECT_EQ(back.tower_arm_length, set.tower_arm_length);
    EXPECT_EQ(back.tower_endstop, set.tower_endstop);
    EXPECT_EQ(back.tower_step_distance, set.tower_step_distance);
    EXPECT_EQ(back.carriage_top, set.carriage_top);

    // The map is passed by reference and gains the absent keys with value 0, so a caller's map
    // changes and an incomplete one gives zeros, not an error.
    std::map<std::string, double> empty;
    DeltaParameterSet zero = DeltaParameterSet::from_parameter_map(empty);
    EXPECT_EQ(empty.size(), 13u);
    EXPECT_EQ(zero.delta_radius, 0.0);
    EXPECT_EQ(zero.tower_arm_length, (std::array<double, 3>{0, 0, 0}));
}

TEST(DeltaParameterSetTest, StepsBelowTheTopsAndBack)
{
    DeltaParameterSet even(100.0, {210, 330, 90}, {150, 150, 150}, {250, 250, 250}, {0.0125, 0.0125, 0.0125});
    std::array<double, 3> at_top = even.endstop_steps_from_position(0, 0, 250);
    for (double steps : at_top)
        EXPECT_NEAR(steps, 0.0, 1e-9);
    // Steps count downwards from the endstop. On the centre line with equal towers each carriage
    // drops as far as the nozzle: 10 mm / 0.0125 mm is 800 steps.
    EXPECT_NEAR(even.endstop_steps_from_position(0, 0, 240)[0], 10 / 0.0125, 1e-6);

    DeltaParameterSet set = sample();
    for (const std::array<double, 3>& p : {std::array<double, 3>{0, 0, 0}, std::array<double, 3>{20, -15, 30},
                                           std::array<double, 3>{-30, 25, 100}}) {
        // Steps stay fractional: rounding to whole ones would lose up to half of 0.0125 mm and
        // miss the 1e-9 tolerance.
        std::array<double, 3> steps = set.endstop_steps_from_position(p[0], p[1], p[2]);
        std::array<double, 3> back = set.position_from_endstop_steps(steps[0], steps[1], steps[2]);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], p[i], 1e-9);
    }
}

TEST(DeltaParameterSetTest, WritesTheEndstopsWhereTheRailsReadThem)
{
    ConfigFile config("/user/delta.cfg");
    sample().write_to_config(config);
    // The default of 0.0 makes a missing option fail the comparison.
    EXPECT_EQ(config.read_float("printer", "delta_radius", 0.0), 100.0);
    const char* towers[3] = {"stepper_a", "stepper_b", "stepper_c"};
    // Tower a pairs with rail x, b with y and c with z; angles and arms stay under the tower's
    // name.
    const char* rails[3] = {"stepper_x", "stepper_y", "stepper_z"};
    const double endstops[3] = {250, 250.5, 249};
    const double angles[3] = {210.5, 329, 91};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(towers[i]);
        EXPECT_EQ(config.read_float(towers[i], "angle", 0.0), angles[i]);
        EXPECT_GT(config.read_float(towers[i], "arm_length", 0.0), 149.0);
        EXPECT_FALSE(config.has_option(towers[i], "position_endstop"));
        EXPECT_EQ(config.read_float(rails[i], "position_endstop", 0.0), endstops[i]);
        EXPECT_FALSE(config.has_option(towers[i], "stepdist"));
    }
}
