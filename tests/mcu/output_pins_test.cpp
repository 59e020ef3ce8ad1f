// Digital and PWM outputs on an MCU without a link: the configuration and
// restart commands each set-up gives, inversion, the rounding of software PWM
// start levels, clamping, the hardware PWM range and the refusals.
#include "mcu/objects/dsp_gpio.h"
#include "mcu/objects/dsp_pwm.h"

#include "host/config_error.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <regex>

namespace {

// An MCU with the output pins made on it.
struct PinBench : OfflineMcu {
    PinBench() { start("[mcu]\n"); }

    DSP_gpio* gpio(const std::string& description)
    {
        // The cast is unchecked. The type string "digital_out" has to be the one for which the
        // chip makes a DSP_gpio, so the string and the class change together; the same holds for
        // "pwm" below.
        auto* made = static_cast<DSP_gpio*>(pins.create_pin("digital_out", description, "output", "pin"));
        // The bench takes ownership here and the caller gets a plain pointer. Growth of the vector
        // moves the owning pointers and not the pins, so pointers handed out earlier stay valid
        // while the bench lives.
        gpios.emplace_back(made);
        return made;
    }
    DSP_pwm* pwm(const std::string& description)
    {
        auto* made = static_cast<DSP_pwm*>(pins.create_pin("pwm", description, "fan", "pin"));
        pwms.emplace_back(made);
        return made;
    }

    // As members of the derived struct, the pins are destroyed before the OfflineMcu base they
    // were made on.
    std::vector<std::unique_ptr<DSP_gpio>> gpios;
    std::vector<std::unique_ptr<DSP_pwm>> pwms;
};

// Being a bench itself, the fixture serves the tests that need one MCU. The table tests build a
// new PinBench for each row instead, so that ids start at 0 again and rows can reuse a pin such as
// PA3.
struct OutputPinsTest : ::testing::Test, PinBench {
};

// One row: the description, the calls made before the configuration, and the complete lists
// expected afterwards. A missing command, an extra one or a different order fails the row.
struct GpioCase {
    const char* what;
    const char* pin;
    std::function<void(DSP_gpio&)> set_up;
    std::vector<std::string> config;
    std::vector<std::string> initial;
};

TEST_F(OutputPinsTest, DigitalOutputConfiguration)
{
    // In command 21, field 2 is the pin number (PB2 is 32 + 2 = 34), 3 the start level, 4 the
    // shutdown level and 5 the hold limit in clock ticks. The levels are those at the pin, so "!"
    // turns the default 0 into 1. A start value of 7 counts as on, which is level 1, and inversion
    // makes it 0. The default limit of 400000000 ticks is 2 s at this bench's 200 MHz; a limit of
    // 0.0 goes out as 0.
    const GpioCase cases[] = {
        {"defaults", "PA3", [](DSP_gpio&) {}, {"21 id=0 2=3 3=0 4=0 5=400000000"}, {"62 id=0 2=0"}},
        {"inverted: start and shutdown levels 1", "!PB2", [](DSP_gpio&) {}, {"21 id=0 2=34 3=1 4=1 5=400000000"},
         {"62 id=0 2=1"}},
        {"stepper enable: no hold limit", "PA4", [](DSP_gpio& pin) { pin.set_max_hold(0.0); },
         {"21 id=0 2=4 3=0 4=0 5=0"}, {"62 id=0 2=0"}},
        {"start on, shutdown off", "PA5", [](DSP_gpio& pin) { pin.set_initial_values(1, 0, false); },
         {"21 id=0 2=5 3=1 4=0 5=400000000"}, {"62 id=0 2=1"}},
        {"inverted start on", "!PA6", [](DSP_gpio& pin) { pin.set_initial_values(7, 0, false); },
         {"21 id=0 2=6 3=0 4=1 5=400000000"}, {"62 id=0 2=0"}},
        {"static: set once, no object", "PA7", [](DSP_gpio& pin) { pin.set_initial_values(1, 0, true); },
         {"06 1=7 2=1"}, {}},
    };
    for (const GpioCase& c : cases) {
        SCOPED_TRACE(c.what);
        PinBench bench;
        DSP_gpio* pin = bench.gpio(c.pin);
        c.set_up(*pin);
        bench.configure();
        EXPECT_EQ(bench.config_texts(), c.config);
        EXPECT_EQ(bench.initial_texts(), c.initial);
        // A digital output sets its start level with an initial command, so nothing is left for
        // the restart list; a software PWM does it the other way round.
        EXPECT_EQ(bench.restart_texts(), std::vector<std::string>{});
        // A static output is known by its only command, 06. It sets the level once, so it takes
        // neither an object id nor a move slot.
        const bool is_static = c.config[0].rfind("06", 0) == 0;
        EXPECT_EQ(bench.mcu->object_count(), is_static ? 0 : 1);
        EXPECT_EQ(bench.mcu->reserved_move_slots(), is_static ? 0 : 1);
    }
}

// One row for a PWM output. A null restart pattern means that no restart command may appear, which
// is the static case.
struct PwmCase {
    const char* what;
    const char* pin;
    std::function<void(DSP_pwm&)> set_up;
    std::vector<std::string> config;
    const char* restart;  // pattern; the clock is 0.2 s after the configuration
};

TEST_F(OutputPinsTest, SoftwarePwmConfiguration)
{
    // Ticks are seconds times 200 MHz: a cycle of 0.01 s gives 2000000 and a hold of 5 s gives
    // 1000000000. Command 21 knows only on and off, so its levels are rounded, 0.5 up to 1 and
    // 0.49 down to 0. The exact start value follows in the restart command as on-time: 0.7 *
    // 2000000 = 1400000. On an inverted pin, off is the whole cycle, 2000000.
    const PwmCase cases[] = {
        {"heater: 0.1 s cycle, 5 s hold", "PA3",
         [](DSP_pwm& pin) {
             pin.set_cycle(0.1, false);
             pin.set_max_hold(5.0);
         },
         {"21 id=0 2=3 3=0 4=0 5=1000000000", "43 id=0 2=20000000"}, "63 id=0 2=\\d+ 3=0"},
        {"fan: 0.01 s cycle, no hold limit", "PA3",
         [](DSP_pwm& pin) {
             pin.set_cycle(0.01, false);
             pin.set_max_hold(0.0);
         },
         {"21 id=0 2=3 3=0 4=0 5=0", "43 id=0 2=2000000"}, "63 id=0 2=\\d+ 3=0"},
        {"inverted: off is level 1", "!PA3", [](DSP_pwm& pin) { pin.set_cycle(0.01, false); },
         {"21 id=0 2=3 3=1 4=1 5=400000000", "43 id=0 2=2000000"}, "63 id=0 2=\\d+ 3=2000000"},
        {"start 0.7 starts on, shutdown 0.3 shuts off", "PA3",
         [](DSP_pwm& pin) {
             pin.set_cycle(0.01, false);
             pin.set_initial_values(false, 0.7, 0.3);
         },
         {"21 id=0 2=3 3=1 4=0 5=400000000", "43 id=0 2=2000000"}, "63 id=0 2=\\d+ 3=1400000"},
        {"values at one half and just below", "PA3",
         [](DSP_pwm& pin) {
             pin.set_cycle(0.01, false);
             pin.set_initial_values(false, 0.5, 0.49);
         },
         {"21 id=0 2=3 3=1 4=0 5=400000000", "43 id=0 2=2000000"}, "63 id=0 2=\\d+ 3=1000000"},
        {"static start 0.7", "PA3",
         [](DSP_pwm& pin) {
             pin.set_cycle(0.01, false);
             pin.set_initial_values(true, 0.7, 0.0);
         },
         {"06 1=3 2=1"}, nullptr},
    };
    for (const PwmCase& c : cases) {
        SCOPED_TRACE(c.what);
        PinBench bench;
        DSP_pwm* pin = bench.pwm(c.pin);
        c.set_up(*pin);
        bench.configure();
        EXPECT_EQ(bench.config_texts(), c.config);
        EXPECT_EQ(bench.initial_texts(), std::vector<std::string>{});
        std::vector<std::string> restart = bench.restart_texts();
        if (c.restart == nullptr) {
            EXPECT_TRUE(restart.empty());
        } else {
            ASSERT_EQ(restart.size(), 1u);
            // The whole text has to match, so an additional field after the on-time fails as well.
            EXPECT_TRUE(std::regex_match(restart[0], std::regex(c.restart))) << restart[0];
        }
    }
}

TEST_F(OutputPinsTest, InitialValuesAreStoredAtPinLevelAndClamped)
{
    // For "!PA3" the stored value is 1 minus the given one: 0.3 becomes 0.7. Out-of-range values
    // end at the limits: 1.5 counts as 1.0 and is stored as 0.0 when inverted. NAN is stored as
    // 1.0; since comparisons with NAN are false, that result depends on how the clamp is written,
    // and rewriting it can change this row.
    const struct {
        const char* pin;
        double start, shutdown;
        double stored_start, stored_shutdown;
    } cases[] = {
        {"!PA3", 0.3, 0.0, 0.7, 1.0}, {"PA3", 1.5, -0.2, 1.0, 0.0}, {"!PA3", 1.5, -0.2, 0.0, 1.0},
        {"PA3", NAN, 0.25, 1.0, 0.25},
    };
    for (const auto& c : cases) {
        PinBench bench;
        DSP_pwm* pin = bench.pwm(c.pin);
        pin->set_initial_values(false, c.start, c.shutdown);
        EXPECT_DOUBLE_EQ(pin->start_value(), c.stored_start) << c.pin << " " << c.start;
        EXPECT_DOUBLE_EQ(pin->shutdown_value(), c.stored_shutdown) << c.pin << " " << c.shutdown;
    }
}

TEST_F(OutputPinsTest, HardwarePwmWhoseFullScaleOverflowsItsFieldsIsAConfigurationError)
{
    DSP_pwm* pin = pwm("PA3");
    try {
        // At 200 MHz a cycle of 0.01 s is 2000000 ticks, far above 65535, the largest value of a
        // 16-bit field. Both numbers are expected in the error text.
        pin->set_cycle(0.01, true);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.section(), "fan");
        EXPECT_EQ(error.option(), "hardware_pwm");
        const std::string text = error.what();
        EXPECT_EQ(text.rfind("error on fan: hardware_pwm ", 0), 0u) << text;
        EXPECT_NE(text.find("2000000"), std::string::npos) << text;
        EXPECT_NE(text.find("65535"), std::string::npos) << text;
    }
    // The refused call must leave the pin usable: the same object then takes a software cycle and
    // is configured with command 21.
    pin->set_cycle(0.01, false);
    configure();
    EXPECT_EQ(config_texts()[0].rfind("21 ", 0), 0u) << "still a software PWM output";
}

TEST_F(OutputPinsTest, ConfigurationLeavesTheStandardOutputStreamAlone)
{
    // std::cout is shared by the whole process, and a manipulator such as std::fixed or
    // std::setprecision stays in force after the statement that used it. The state is therefore
    // compared before and after a configuration that formats commands.
    const std::ios_base::fmtflags flags = std::cout.flags();
    const std::streamsize precision = std::cout.precision();
    pwm("PA3")->set_cycle(0.01, false);
    gpio("PA4");
    configure();
    EXPECT_EQ(std::cout.flags(), flags);
    EXPECT_EQ(std::cout.precision(), precision);
}

TEST_F(OutputPinsTest, RunTimeCommandsNeedAConfiguredPin)
{
    DSP_gpio* plain = gpio("PA3");
    DSP_pwm* duty = pwm("PA4");
    EXPECT_THROW(plain->queue_level(true, 1.0), McuCommandError) << "no object id yet";
    EXPECT_THROW(duty->queue_duty(1.0, 0.5), McuCommandError);
    configure();
    EXPECT_NO_THROW(plain->queue_level(true, 1.0));
    EXPECT_NO_THROW(duty->queue_duty(1.0, 0.5));

    // These pins join the same MCU and need names of their own, because PA3 and PA4 are taken.
    // Even after the second configuration the static ones have no object, so a command for them
    // has nothing to address.
    DSP_gpio* fixed = gpio("PA5");
    fixed->set_initial_values(1, 0, true);
    DSP_pwm* fixed_duty = pwm("PA6");
    fixed_duty->set_initial_values(true, 1.0, 0.0);
    configure();
    EXPECT_THROW(fixed->queue_level(false, 1.0), McuCommandError) << "a static pin has no object on the MCU";
    EXPECT_THROW(fixed_duty->queue_duty(1.0, 0.0), McuCommandError);
}

TEST_F(OutputPinsTest, ObjectsTakeIdsInConfigurationOrder)
{
    // The two kinds are mixed on purpose: ids come from one counter, so the PWM output takes 1
    // between the digital outputs 0 and 2. Each of the three reserves one move slot.
    gpio("PA3");
    pwm("PA4")->set_cycle(0.01, false);
    gpio("PA5");
    configure();
    EXPECT_EQ(gpios[0]->oid(), 0);
    EXPECT_EQ(pwms[0]->oid(), 1);
    EXPECT_EQ(gpios[1]->oid(), 2);
    EXPECT_EQ(mcu->object_count(), 3);
    EXPECT_EQ(mcu->reserved_move_slots(), 3);
}

TEST_F(OutputPinsTest, UnknownPinTypesAreRefused)
{
    // PA3 is a valid, free pin, so it is the type that gets refused.
    EXPECT_THROW(pins.create_pin("stepper", "PA3", "output", "pin"), ConfigError);
}

} // namespace
