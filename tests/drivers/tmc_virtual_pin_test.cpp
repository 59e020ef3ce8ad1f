/*
 * Checks how the virtual pin of a TMC driver section turns an endstop request into a real endstop
 * on the pin given by diag_pin. The fixture loads config text, registers a fake chip as "mcu" and
 * builds a helper per section, which the pin registry then finds under a chip name made from the
 * section name. Requests go through that registry, and the fake chip's list of made objects shows
 * what arrived. A helper has to be built before its chip name is used.
 */
#include "drivers/tmc_virtual_pin.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/objects/pin_registry.h"
#include "tests/support/configured_printer.h"
#include "tests/support/fake_pin_chip.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Making the pin reaches no driver register.
struct UnreachableTmc : DSP_TMC {
    int32_t get_register(const std::string&) override
    {
        ADD_FAILURE() << "register read";
        // ADD_FAILURE records the failure without leaving the function, so a value is still
        // returned.
        return 0;
    }
    void set_register(const std::string&, uint32_t, double) override { ADD_FAILURE() << "register write"; }
};

struct TMCVirtualPinTest : ::testing::Test, ConfiguredPrinter {
    FakePinChip mcu;
    UnreachableTmc tmc;
    // Held by pointer because later objects keep references to earlier ones while the vectors
    // grow. Members are destroyed in reverse order, so helpers go before the currents and images
    // they were given.
    std::vector<std::unique_ptr<TMCRegisterFields>> images;
    std::vector<std::unique_ptr<TMCCurrentControl>> currents;
    std::vector<std::unique_ptr<TMCVirtualPinHelper>> helpers;

    void load(const std::string& text)
    {
        ConfiguredPrinter::load(text);
        pins.add_chip("mcu", &mcu);
    }
    // The virtual pin of a driver section, with its own image and currents.
    TMCVirtualPinHelper& helper(const std::string& section)
    {
        images.push_back(std::make_unique<TMCRegisterFields>());
        currents.push_back(std::make_unique<TMCCurrentControl>(*config, section, tmc, *images.back()));
        // Each back() is the object pushed just above, so the order image, current control, helper
        // must stay.
        helpers.push_back(
            std::make_unique<TMCVirtualPinHelper>(printer, section, tmc, *images.back(), *currents.back()));
        return *helpers.back();
    }
};

TEST_F(TMCVirtualPinTest, TheVirtualEndstopIsAnMcuEndstopOnTheDiagPin)
{
    load("[tmc2209 stepper_x]\ndiag_pin: ^PA7\n");
    TMCVirtualPinHelper& pin = helper("tmc2209 stepper_x");
    EXPECT_EQ(pin.chip_name(), "tmc2209_stepper_x");
    EXPECT_EQ(pin.mcu_endstop(), nullptr);

    void* endstop = pins.create_pin("endstop", "tmc2209_stepper_x:virtrual_endstop", "stepper_x", "endstop_pin");
    ASSERT_EQ(mcu.made.size(), 1u);
    EXPECT_EQ(endstop, mcu.made[0].get());
    EXPECT_EQ(pin.mcu_endstop(), endstop);
    const FakePinObject& made = *mcu.made[0];
    EXPECT_EQ(made.type, "endstop");
    EXPECT_EQ(made.params->pin, "PA7");
    // The "^" of "^PA7" has been taken off the pin name and turned into pull 1.
    EXPECT_EQ(made.params->pull, 1);
    // The DIAG pin is registered like any other pin.
    EXPECT_THROW(pins.resolve("PA7", true, true, "", "probe", "pin"), ConfigError);
}

TEST_F(TMCVirtualPinTest, OnlyAnEndstopWithADiagPinIsMade)
{
    load("[tmc2209 stepper_y]\ndiag_pin: PA8\n[tmc2209 stepper_z]\n");
    TMCVirtualPinHelper& with_diag = helper("tmc2209 stepper_y");
    helper("tmc2209 stepper_z");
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
    // Stands outside the try block: building the helper must accept PA99, and the error may come
    // only with the endstop request.
    helper("tmc2209 stepper_x");
    try {
        pins.create_pin("endstop", "tmc2209_stepper_x:virtrual_endstop", "stepper_x", "endstop_pin");
        ADD_FAILURE() << "no error";
    } catch (const ConfigError& error) {
        // The error points at the driver's diag_pin, not at the endstop_pin of the stepper that
        // asked.
        EXPECT_EQ(error.section(), "tmc2209 stepper_x");
        EXPECT_EQ(error.option(), "diag_pin");
    }
}

} // namespace
