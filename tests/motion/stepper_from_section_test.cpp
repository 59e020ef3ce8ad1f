// A stepper from its configuration section: the step distance from its
// options, the gear ratio, the refusal of sections without a usable step
// distance, and the stepper with its pins and enable tracker.
#include "motion/modules.h"
#include "motion/stepper_from_section.h"

#include "host/config_error.h"
#include "host/printer.h"
#include "motion/stepper_enable.h"
#include "tests/motion/offline_stepper_bench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

struct StepperFromSectionTest : ::testing::Test, OfflineStepperBench {
    // The section "stepper_x" with pins and the given options.
    void section(const std::string& options)
    {
        // The \"!\" inverts the dir pin, which the test of the finished stepper relies on. The
        // options must bring their own line ends.
        start_with("[stepper_x]\nstep_pin: PA1\ndir_pin: !PA2\n" + options);
    }
};

// Used for steppers that count in radians, where one turn is 2 pi instead of a rotation distance.
constexpr double SECTION_PI = 3.141592653589793;

}  // namespace

TEST_F(StepperFromSectionTest, StepDistanceFromTheOptions)
{
    struct Case {
        const char* options;
        double step_distance;
        bool printed;
    };
    // The distance is rotation distance / (full steps * microsteps * gear ratio), with 200 full
    // steps by default: 40 / (200 * 16) = 0.0125, and with 80:16 it is 8 / (3200 * 5) = 0.0005. An
    // empty gear_ratio counts as 1. A gear ratio without a rotation distance switches to radians.
    // If both distances are given, rotation_distance wins over step_distance.
    const Case cases[] = {
        {"rotation_distance: 40\nmicrosteps: 16\n", 40.0 / 3200, true},
        {"rotation_distance: 8\ngear_ratio: 80:16\nmicrosteps: 16\n", 0.0005, true},
        {"rotation_distance: 40\ngear_ratio: 3:1, 57:11\nmicrosteps: 16\n", 40.0 / (3200 * 3 * 57.0 / 11), true},
        {"rotation_distance: 40\ngear_ratio:\nmicrosteps: 16\nfull_steps_per_rotation: 400\n", 40.0 / 6400, true},
        {"gear_ratio: 2:1\nmicrosteps: 8\n", 2 * SECTION_PI / (200 * 8 * 2), true},
        {"step_distance: 0.0125\n", 0.0125, false},
        {"rotation_distance: 40\nstep_distance: 1\nmicrosteps: 16\n", 40.0 / 3200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        OfflineStepperBench bench;
        bench.start_with(std::string("[stepper_x]\n") + c.options);
        // gtest allows one stdout capture at a time, so it is opened and collected around this
        // single call in each round.
        testing::internal::CaptureStdout();
        double step_distance = read_step_distance(bench.printer, "stepper_x", false, true);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(step_distance, c.step_distance, 1e-15);
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the output begins with that prefix. A plain step_distance prints no such line.
        EXPECT_EQ(out.rfind("rotation_dist--", 0) == 0, c.printed) << out;
    }
    section("rotation_distance: 40\nmicrosteps: 16\n");
    // With the first flag true the result is in radians even though a rotation distance is given:
    // 2 pi / 3200, not 40 / 3200.
    EXPECT_NEAR(read_step_distance(printer, "stepper_x", true, true), 2 * SECTION_PI / 3200, 1e-15);
}

TEST_F(StepperFromSectionTest, SectionsWithoutAUsableStepDistanceAreRefused)
{
    struct Case {
        const char* options;
        const char* error;
    };
    // A section with only microsteps is told about rotation_distance, and microsteps is asked for
    // once that is there. For the gear ratio, a lone number, a third part, a trailing comma and
    // letters are errors of form. 80:0 is well formed and gets a message of its own, since a zero
    // would end up in a division.
    const Case cases[] = {
        {"microsteps: 16\n", "error on stepper_x: rotation_distance must be given (or step_distance)"},
        {"rotation_distance: 40\n", "error on stepper_x: microsteps must be given"},
        {"rotation_distance: 0\nmicrosteps: 16\n", "error on stepper_x: rotation_distance must be above 0"},
        {"rotation_distance: -40\nmicrosteps: 16\n", "error on stepper_x: rotation_distance must be above 0"},
        {"step_distance: 0\n", "error on stepper_x: step_distance must be above 0"},
        {"rotation_distance: 8\ngear_ratio: 80\nmicrosteps: 16\n",
         "error on stepper_x: gear_ratio must be stages of two numbers \"a:b\" separated by \",\": 80"},
        {"rotation_distance: 8\ngear_ratio: 80:16:2\nmicrosteps: 16\n",
         "error on stepper_x: gear_ratio must be stages of two numbers \"a:b\" separated by \",\": 80:16:2"},
        {"rotation_distance: 8\ngear_ratio: 80:16,\nmicrosteps: 16\n",
         "error on stepper_x: gear_ratio must be stages of two numbers \"a:b\" separated by \",\": 80:16,"},
        {"rotation_distance: 8\ngear_ratio: a:b\nmicrosteps: 16\n",
         "error on stepper_x: gear_ratio must be stages of two numbers \"a:b\" separated by \",\": a:b"},
        {"rotation_distance: 8\ngear_ratio: 80:0\nmicrosteps: 16\n",
         "error on stepper_x: gear_ratio must have numbers above 0: 80:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        OfflineStepperBench bench;
        bench.start_with(std::string("[stepper_x]\n") + c.options);
        try {
            read_step_distance(bench.printer, "stepper_x", false, true);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), c.error);
            // The exception also carries the section by itself, so a caller need not take it out
            // of the message.
            EXPECT_EQ(error.section(), "stepper_x");
        }
    }
}

TEST_F(StepperFromSectionTest, GearRatioIsTheProductOfItsStages)
{
    struct Case {
        const char* text;
        double ratio;
    };
    // A stage is its first number divided by its second: 80 / 16 = 5 and 1.5 / 3 = 0.5, with
    // spaces ignored. Stages multiply, so 3:1 and 57:11 give about 15.55. Empty text gives 1.
    for (const Case& c : {Case{"", 1.0}, Case{"80:16", 5.0}, Case{"3:1, 57:11", 3 * 57.0 / 11}, Case{" 1.5 : 3 ", 0.5}}) {
        SCOPED_TRACE(c.text);
        OfflineStepperBench bench;
        bench.start_with(std::string("[stepper_x]\ngear_ratio: ") + c.text + "\n");
        EXPECT_NEAR(read_gear_ratio(bench.printer, "stepper_x", true), c.ratio, 1e-12);
    }
    // A section without the option behaves like an empty one. No stage is computed, so the result
    // can be compared exactly.
    start_with("[stepper_x]\n");
    EXPECT_EQ(read_gear_ratio(printer, "stepper_x", true), 1.0);
}

TEST_F(StepperFromSectionTest, AStepperHasItsPinsItsStepDistanceAndAnEnableTracker)
{
    section("rotation_distance: 40\nmicrosteps: 16\nenable_pin: !PC1\n");
    DSP_motor& stepper = keep(create_stepper(printer, "stepper_x", false));
    EXPECT_EQ(stepper.get_name(), "stepper_x");
    EXPECT_DOUBLE_EQ(stepper.step_distance(), 0.0125);
    EXPECT_FALSE(stepper.uses_radians());
    EXPECT_TRUE(stepper.dir_inverted());
    // Nothing in this test creates the enable module, so its presence shows that create_stepper
    // set it up and registered it under the name looked up next.
    ASSERT_NE(find_stepper_enable(printer), nullptr);
    EXPECT_EQ(printer.lookup_module<PrinterStepperEnable>("stepper_enable"), find_stepper_enable(printer));
    EnableTracking* tracker = find_stepper_enable(printer)->tracking_for("stepper_x");
    ASSERT_NE(tracker, nullptr);
    // The same object is expected, not an equal one: the tracker refers to the stepper that
    // create_stepper returned.
    EXPECT_EQ(&tracker->stepper(), &stepper);
    EXPECT_TRUE(tracker->owns_enable_pin());
    // The motion side reads it as a stepper motor.
    const StepperMotor& motor = stepper;
    EXPECT_EQ(motor.get_name(), "stepper_x");
}

TEST_F(StepperFromSectionTest, AStepperWithoutItsPinsIsRefused)
{
    // Only step_pin is missing.
    start_with("[stepper_x]\ndir_pin: PA2\nrotation_distance: 40\nmicrosteps: 16\n");
    EXPECT_THROW(create_stepper(printer, "stepper_x", false), ConfigError);
    // The refusal comes before the enable module is set up, so a failed stepper leaves no trace of
    // it in the printer.
    EXPECT_EQ(find_stepper_enable(printer), nullptr);
}
