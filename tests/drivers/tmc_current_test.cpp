// Currents, microsteps and the StealthChop threshold as register fields.
#include "drivers/tmc_current.h"

#include "tests/support/tmc_driver_printer.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using tmc_current::Bits;

TEST(TMCCurrent, CurrentsBecomeBitsAndSenseRange)
{
    // At the default 0.11 ohm sense resistor.
    const struct {
        double run, hold;
        Bits bits;
    } cases[] = {
        {1.0, 1.0, {0, 17, 17}},
        {0.8, 0.5, {1, 25, 15}},  // 14 and 8 at the low range: both fit the high one
        {0.5, 0.3, {1, 15, 9}},
        {2.0, 2.0, {0, 31, 31}},
        {0.5, 0.8, {1, 15, 15}},  // the hold current never exceeds the run current
        {0.0, 0.0, {1, 0, 0}},
        {-1.0, -1.0, {1, 0, 0}},
        {50.0, 1.0, {0, 31, 17}},
    };
    for (const auto& c : cases) {
        const Bits bits = tmc_current::calc_current(c.run, c.hold, 0.11);
        EXPECT_EQ(bits.vsense, c.bits.vsense) << c.run << "/" << c.hold;
        EXPECT_EQ(bits.irun, c.bits.irun) << c.run << "/" << c.hold;
        EXPECT_EQ(bits.ihold, c.bits.ihold) << c.run << "/" << c.hold;
    }
    // The way back from bits to amperes does not return the requested 1.0, because the bits are
    // coarse steps: 17 stands for about 0.979.
    EXPECT_NEAR(tmc_current::bits_current(17, 0.11, tmc_current::VREF_LOW_SENSE), 0.979, 0.001);
}

// The resolution is the shift that takes 256 to the microstep count: 256 >> 4 = 16. A count
// between two powers of two takes the lower one, so 24 also gives 4. Zero counts as 1 and anything
// above 256 as 256. Negative counts go by their magnitude; INT_MIN is listed because its magnitude
// does not fit an int, so a plain negation would overflow.
TEST(TMCCurrent, MicrostepCountsBecomeResolutions)
{
    const struct {
        int microsteps;
        int mres;
    } cases[] = {{256, 0}, {128, 1}, {16, 4}, {24, 4}, {1, 8},      {0, 8},      {512, 0},
                 {100000, 0}, {-4, 6}, {-16, 4}, {-1, 8}, {-256, 0}, {INT_MIN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(tmc_current::microstep_resolution(c.microsteps), c.mres) << c.microsteps;
}

// The threshold falls as the velocity rises: 9375 / 60 = 156.25 gives 156, and 999999 is so fast
// that 0 remains. The field has 20 bits, so 0.001, which would need 9375000, stops at 0xFFFFF.
// Velocity 0 takes that limit too instead of a division by zero, and a negative one gives 0.
TEST(TMCCurrent, VelocitiesBecomeThresholds)
{
    const struct {
        double velocity;
        uint32_t value;
    } cases[] = {{60.0, 156}, {1.0, 9375}, {999999.0, 0}, {0.0, 0xFFFFF}, {-5.0, 0}, {0.001, 0xFFFFF}};
    for (const auto& c : cases)
        EXPECT_EQ(tmc_current::threshold_value(9375.0, c.velocity), c.value) << c.velocity;
}

// The settings as a driver section and its stepper section give them.
TEST(TMCCurrent, SectionsGiveCurrentsMicrostepsAndStealthChop)
{
    // Where both sections set interpolate, the stepper's value wins. Giving a threshold clears
    // en_spreadcycle even when the velocity is beyond reach and the threshold comes out as 0. The
    // smaller sense resistor moves the default currents into the finer range, from 17 to 23.
    const struct {
        const char* what;
        const char* stepper;  // added to [stepper_x] (which has microsteps 16 unless replaced)
        const char* driver;
        int vsense, irun, ihold, mres, intpol, en_spreadcycle;
        int64_t tpwmthrs;  // -1: not in the image
    } cases[] = {
        {"defaults", "", "", 0, 17, 17, 4, 1, 1, -1},
        {"currents", "", "run_current: 0.8\nhold_current: 0.5\n", 1, 25, 15, 4, 1, 1, -1},
        {"stepper interpolate", "interpolate: False\n", "interpolate: True\n", 0, 17, 17, 4, 0, 1, -1},
        {"threshold", "", "stealthchop_threshold: 60\n", 0, 17, 17, 4, 1, 0, 156},
        {"threshold beyond reach", "", "stealthchop_threshold: 999999\n", 0, 17, 17, 4, 1, 0, 0},
        {"sense resistor", "", "sense_resistor: 0.075\n", 1, 23, 23, 4, 1, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TmcDriverPrinter machine;
        machine.build(tmc_stepper_sections(c.stepper) + "[tmc2209 stepper_x]\nuart_pin: PA9\n" + c.driver + "\n");
        TMCRegisterFields& fields = machine.driver("stepper_x").fields();
        EXPECT_EQ(fields.get_field("vsense"), c.vsense);
        EXPECT_EQ(fields.get_field("irun"), c.irun);
        EXPECT_EQ(fields.get_field("ihold"), c.ihold);
        EXPECT_EQ(fields.get_field("mres"), c.mres);
        EXPECT_EQ(fields.get_field("intpol"), c.intpol);
        EXPECT_EQ(fields.get_field("en_spreadcycle"), c.en_spreadcycle);
        // A register missing from the image and one that holds 0 are different results, as the row
        // beyond reach shows, so absence is checked by name.
        if (c.tpwmthrs < 0) {
            EXPECT_FALSE(fields.has_register("TPWMTHRS"));
        } else {
            EXPECT_EQ(fields.get_field("tpwmthrs"), c.tpwmthrs);
        }
    }
}

TEST(TMCCurrent, ADriverSectionGivesMicrostepsTheStepperSectionLacks)
{
    TmcDriverPrinter machine;
    // stepper_y gives its step distance directly and has no microsteps, so the 32 must come from
    // the driver section: 256 >> 3 = 32, hence mres 3.
    machine.build("[stepper_x]\nrotation_distance: 40\nfull_steps_per_rotation: 200\nmicrosteps: 16\n\n"
                  "[stepper_y]\nstep_distance: 0.0125\n\n"
                  "[tmc2209 stepper_y]\nuart_pin: PA9\nmicrosteps: 32\ninterpolate: False\n");
    TMC2209& driver = machine.driver("stepper_y");
    EXPECT_EQ(driver.fields().get_field("mres"), 3);
    EXPECT_EQ(driver.get_microsteps(), 32);
    EXPECT_EQ(driver.fields().get_field("intpol"), 0) << "read from the driver section";
}

TEST(TMCCurrent, CurrentsOutsideTheirLimitsAreReportedAndUsedAsRead)
{
    TmcDriverPrinter machine;
    testing::internal::CaptureStdout();
    machine.build(tmc_stepper_sections() +
                  "[tmc2209 stepper_x]\nuart_pin: PA9\nrun_current: 0\nhome_run_current: 0.5\n");
    const std::string reported = testing::internal::GetCapturedStdout();
    // The full message with its section is searched for, because "run_current" alone would also
    // match inside "home_run_current".
    EXPECT_NE(reported.find("error on tmc2209 stepper_x: run_current must be above 0"), std::string::npos)
        << reported;
    EXPECT_EQ(reported.find("home_run_current"), std::string::npos) << reported;
    TMCRegisterFields& fields = machine.driver("stepper_x").fields();
    // The rejected 0 is still used as read, without falling back to the default: it gives vsense 1
    // and irun 0, like the zero row of the current table.
    EXPECT_EQ(fields.get_field("vsense"), 1);
    EXPECT_EQ(fields.get_field("irun"), 0);
    EXPECT_DOUBLE_EQ(fields.home_run_current, 0.5);
}

} // namespace
