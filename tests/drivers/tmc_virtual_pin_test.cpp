#include "drivers/tmc_virtual_pin.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/objects/pin_registry.h"
#include "tests/support/configured_printer.h"
#include "tests/support/fake_pin_chip.h"

#include <gtest/gtest.h>

namespace {

struct TMCVirtualPinTest : ::testing::Test, ConfiguredPrinter {
    FakePinChip mcu;

    void load(const std::string& text)
    {
        ConfiguredPrinter::load(text);
        pins.add_chip("mcu", &mcu);
    }
};

TEST_F(TMCVirtualPinTest, TheVirtualEndstopIsAnMcuEndstopOnTheDiagPin)
{
    load("[tmc2209 stepper_x]\ndiag_pin: ^PA7\n");
    TMCVirtualPinHelper helper(printer, "tmc2209 stepper_x");
    EXPECT_EQ(helper.chip_name(), "tmc2209_stepper_x");
    EXPECT_EQ(helper.mcu_endstop(), nullptr);

    void* endstop = pins.create_pin("endstop", "tmc2209_stepper_x:virtrual_endstop", "stepper_x", "endstop_pin");
    ASSERT_EQ(mcu.made.size(), 1u);
    EXPECT_EQ(endstop, mcu.made[0].get());
    EXPECT_EQ(helper.mcu_endstop(), endstop);
    const FakePinObject& made = *mcu.made[0];
    EXPECT_EQ(made.type, "endstop");
    EXPECT_EQ(made.params->pin, "PA7");
    EXPECT_EQ(made.params->pull, 1);
    // The DIAG pin is registered like any other pin.
    EXPECT_THROW(pins.resolve("PA7", true, true, "", "probe", "pin"), ConfigError);
}

TEST_F(TMCVirtualPinTest, OnlyAnEndstopWithADiagPinIsMade)
{
    load("[tmc2209 stepper_y]\ndiag_pin: PA8\n[tmc2209 stepper_z]\n");
    TMCVirtualPinHelper with_diag(printer, "tmc2209 stepper_y");
    TMCVirtualPinHelper without_diag(printer, "tmc2209 stepper_z");
    PinParams params = pins.parse_description("tmc2209_stepper_y:virtrual_endstop", true, true);
    EXPECT_EQ(params.chip, &with_diag);
    EXPECT_EQ(with_diag.make_pin_object("digital_out", params), nullptr);
    EXPECT_TRUE(mcu.made.empty());
    // Through the registry, a stepper asking the driver without a DIAG pin is
    // refused instead of getting no endstop.
    EXPECT_THROW(pins.create_pin("endstop", "tmc2209_stepper_z:virtrual_endstop", "stepper_z", "endstop_pin"),
                 ConfigError);
    EXPECT_TRUE(mcu.made.empty());
}

TEST_F(TMCVirtualPinTest, AnUnknownDiagPinNamesTheDriverSection)
{
    load("[tmc2209 stepper_x]\ndiag_pin: PA99\n");
    TMCVirtualPinHelper helper(printer, "tmc2209 stepper_x");
    try {
        pins.create_pin("endstop", "tmc2209_stepper_x:virtrual_endstop", "stepper_x", "endstop_pin");
        ADD_FAILURE() << "no error";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.section(), "tmc2209 stepper_x");
        EXPECT_EQ(error.option(), "diag_pin");
    }
}

} // namespace
