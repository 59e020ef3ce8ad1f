// Rails from stepper sections: further numbered steppers and the endstops
// they share or bring, the range and homing parameters with the inferred
// homing direction, and the sections a rail refuses.
#include "motion/printer_rail.h"

#include "host/config_error.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "tests/motion/offline_stepper_bench.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A stepper section with pins of its own (numbered from `n`) and the extra options.
std::string section(const std::string& name, int n, const std::string& options)
{
    // The number makes the pins unique: 2 gives step pin PA2 and dir pin PB2. Sections that go
    // into one configuration therefore need different numbers. The options follow the common
    // lines, and an empty string just leaves a blank line.
    return "[" + name + "]\nstep_pin: PA" + std::to_string(n) + "\ndir_pin: PB" + std::to_string(n) +
           "\nrotation_distance: 8\nmicrosteps: 16\n" + options + "\n";
}

// Kept apart from the gtest fixture so that one test can build several rails, each on a bench and
// printer of its own. As a member of the derived struct, the rail is destroyed before the bench it
// was built on.
struct RailBench : OfflineStepperBench {
    std::unique_ptr<PrinterRail> rail;

    void build(const std::string& sections, const std::string& name = "stepper_z")
    {
        // The configuration has to be loaded first, because the rail is created from the sections
        // of this printer.
        start_with(sections);
        rail = create_multi_rail(printer, name);
    }
};

struct PrinterRailTest : ::testing::Test, RailBench {};

std::vector<std::string> names(const std::vector<DSP_motor*>& steppers)
{
    std::vector<std::string> out;
    for (DSP_motor* stepper : steppers)
        out.push_back(stepper->get_name());
    return out;
}

}  // namespace

TEST_F(PrinterRailTest, FurtherNumberedSteppersShareTheFirstEndstopUnlessTheyBringTheirOwn)
{
    build(section("stepper_z", 1, "endstop_pin: PC1\nposition_endstop: 0\nposition_max: 250") + section("stepper_z1", 2, "") +
          section("stepper_z2", 3, ""));
    EXPECT_EQ(names(rail->get_steppers()), (std::vector<std::string>{"stepper_z", "stepper_z1", "stepper_z2"}));
    ASSERT_EQ(rail->endstops().size(), 1u);
    EXPECT_EQ(rail->endstop_names, std::vector<std::string>{"stepper_z"});
    // The one endstop must know all three steppers, in rail order, although only the first section
    // names its pin.
    EXPECT_EQ(rail->endstops()[0]->steppers(), rail->get_steppers());
    // The value does not count steppers: three steppers on one endstop give 1, while the two
    // steppers with two endstops further down give 3.
    EXPECT_EQ(rail->stepper_bits, 1u);

    RailBench second;
    // stepper_z2 is left out on purpose, so stepper_z3 must not join the rail even though its
    // section is complete.
    second.build(section("stepper_z", 1, "endstop_pin: PC1\nposition_endstop: 0\nposition_max: 250") +
                 section("stepper_z1", 2, "endstop_pin: PC2") + section("stepper_z3", 3, ""));
    // The numbering stops at the first missing section.
    EXPECT_EQ(names(second.rail->get_steppers()), (std::vector<std::string>{"stepper_z", "stepper_z1"}));
    ASSERT_EQ(second.rail->endstops().size(), 2u);
    EXPECT_EQ(second.rail->endstop_names, (std::vector<std::string>{"stepper_z", "stepper_z1"}));
    EXPECT_EQ(second.rail->stepper_bits, 3u);
}

TEST_F(PrinterRailTest, RangeAndHomingParameters)
{
    // No homing option is given, so the speeds and the retract distance checked below are the
    // defaults. The endstop sits at position_min, -5, which makes the inferred direction negative.
    build(section("stepper_x", 1, "endstop_pin: PC1\nposition_min: -5\nposition_max: 220\nposition_endstop: -5"),
          "stepper_x");
    EXPECT_EQ(rail->get_range(), std::make_pair(-5.0, 220.0));
    RailHomingParams params = rail->homing_params();
    EXPECT_EQ(params.speed, 5.0);
    EXPECT_EQ(params.second_homing_speed, 2.5);
    EXPECT_EQ(params.retract_speed, 5.0);
    EXPECT_EQ(params.retract_dist, 5.0);
    EXPECT_EQ(params.position_endstop, -5.0);
    EXPECT_FALSE(params.positive_dir);
    EXPECT_FALSE(rail->units_in_radians);

    RailBench given;
    // Each given value differs from its default, so a value that is not read would show. The
    // retract distance of 0 matters most: it has to be kept as a real setting and not be replaced
    // by the default 5.
    given.build(section("stepper_x", 1,
                        "endstop_pin: PC1\nposition_max: 220\nposition_endstop: 0\nhoming_speed: 40\n"
                        "second_homing_speed: 7\nhoming_retract_speed: 30\nhoming_retract_dist: 0"),
                "stepper_x");
    params = given.rail->homing_params();
    EXPECT_EQ(params.speed, 40.0);
    EXPECT_EQ(params.second_homing_speed, 7.0);
    EXPECT_EQ(params.retract_speed, 30.0);
    EXPECT_EQ(params.retract_dist, 0.0);
}

TEST_F(PrinterRailTest, HomingDirectionIsInferredFromWhereTheEndstopSits)
{
    struct Case {
        const char* options;
        bool positive;
    };
    // With position_max 220 the upper quarter starts at 220 - 55 = 165, and that bound is
    // inclusive: 165 homes upwards, 164 does not. The middle, 110, counts as negative. The last
    // case shows that homing_positive_dir overrides what the position 0 would suggest.
    const Case cases[] = {
        {"position_endstop: 0", false},
        {"position_endstop: 220", true},
        {"position_endstop: 110", false},
        {"position_endstop: 165", true},   // in the upper quarter
        {"position_endstop: 164", false},
        {"position_endstop: 0\nhoming_positive_dir: true", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        RailBench bench;
        bench.build(section("stepper_x", 1, std::string("endstop_pin: PC1\nposition_max: 220\n") + c.options),
                    "stepper_x");
        EXPECT_EQ(bench.rail->homing_params().positive_dir, c.positive);
    }
}

TEST_F(PrinterRailTest, SectionsARailCannotUseAreRefused)
{
    struct Case {
        const char* sections;
        const char* error;
    };
    // Each section lacks one required value, so the message can be tied to that option. The last
    // case gives position_endstop without a value, which is refused just like a missing one.
    const Case cases[] = {
        {"[stepper_x]\nstep_pin: PA1\ndir_pin: PB1\nrotation_distance: 8\nmicrosteps: 16\nendstop_pin: PC1\n",
         "error on stepper_x: position_max must be given"},
        {"[stepper_x]\nstep_pin: PA1\ndir_pin: PB1\nmicrosteps: 16\nendstop_pin: PC1\nposition_max: 200\n",
         "error on stepper_x: rotation_distance must be given (or step_distance)"},
        {"[stepper_x]\nstep_pin: PA1\ndir_pin: PB1\nrotation_distance: 8\nmicrosteps: 16\nendstop_pin: PC1\n"
         "position_max: 200\n",
         "error on stepper_x: position_endstop must be given"},
        {"[stepper_x]\nstep_pin: PA1\ndir_pin: PB1\nrotation_distance: 8\nmicrosteps: 16\nendstop_pin: PC1\n"
         "position_max: 200\nposition_endstop:\n",
         "error on stepper_x: position_endstop must be given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sections);
        OfflineStepperBench bench;
        bench.start_with(c.sections);
        // A try block is used because the message is compared too. If no exception comes, the line
        // after the call records the failure, and the loop goes on with the next case.
        try {
            create_multi_rail(bench.printer, "stepper_x");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // The first stepper of a rail needs its endstop.
    OfflineStepperBench bench;
    // There is no endstop_pin here, and no position_endstop either, so only the exception type is
    // checked and not which option is reported.
    bench.start_with(section("stepper_x", 1, "position_max: 200"));
    EXPECT_THROW(create_multi_rail(bench.printer, "stepper_x"), ConfigError);
}

TEST_F(PrinterRailTest, PositionsQueuesAndSolversReachEveryStepper)
{
    build(section("stepper_z", 1, "endstop_pin: PC1\nposition_endstop: 0\nposition_max: 250") + section("stepper_z1", 2, ""));
    rail->setup_step_solver('z');
    rail->set_trapezoid_queue(queue);
    // The three coordinates differ, so a commanded position of 3.5 can only come from the z part,
    // picked by the 'z' solver set up above. A stepper that the rail skipped would fail in the
    // loop.
    rail->set_position({1.0, 2.0, 3.5});
    for (DSP_motor* stepper : rail->get_steppers()) {
        EXPECT_DOUBLE_EQ(stepper->commanded_position(), 3.5);
        EXPECT_TRUE(stepper->moves_axis('z'));
        EXPECT_FALSE(stepper->moves_axis('x'));
    }
}
