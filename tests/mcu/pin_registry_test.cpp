/*
 * Follows a pin description from its text to a pin object. parse_description() splits off the flag
 * characters and the chip name and reports no error; resolve() refuses what cannot be used and
 * records the pin under its chip; create_pin() does the same with the flags its type allows and
 * then asks the chip for the object. Two fake chips, "mcu" and "extra", keep what they were asked
 * to make, so the tests can see which one was asked. A recorded pin stays taken, so rows that
 * share a registry use different pins.
 */
#include "mcu/objects/pin_registry.h"

#include "host/config_error.h"
#include "tests/support/fake_pin_chip.h"

#include <gtest/gtest.h>

namespace {

struct PinRegistryTest : ::testing::Test {
    PrinterPins pins;
    // The registry refers to the chips by address, which is what the tests compare.
    FakePinChip mcu;
    FakePinChip extra;

    PinRegistryTest()
    {
        pins.add_chip("mcu", &mcu);
        pins.add_chip("extra", &extra);
    }

    // The text of the ConfigError that resolving the description throws.
    std::string resolve_error(const std::string& description, bool can_invert, bool can_pullup,
                              const std::string& share_type = "")
    {
        // Section and option are checked for each error on the way. If nothing is thrown, the
        // empty result differs from the expected text, so a description accepted by mistake still
        // fails.
        try {
            pins.resolve(description, can_invert, can_pullup, share_type, "stepper_x", "step_pin");
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.section(), "stepper_x");
            EXPECT_EQ(error.option(), "step_pin");
            return error.what();
        }
        return "";
    }
};

TEST_F(PinRegistryTest, ParsesDescriptions)
{
    // Blanks around the text and after a flag are dropped, so "  ^ ! PA3 " gives pull 1, invert 1
    // and PA3. The pull character is looked for first: in "!^PA1" only the "!" is taken and "^PA1"
    // remains as the pin. A flag that is not allowed also stays in the name, where resolve() will
    // refuse it. Without a colon the chip is "mcu"; "a:b:c" loses its third part, and an empty
    // side of the colon empties both fields.
    const struct {
        const char* description;
        bool can_invert;
        bool can_pullup;
        const char* chip_name;
        const char* pin;
        int invert;
        int pull;
    } cases[] = {
        {"PA3", true, true, "mcu", "PA3", 0, 0},
        {"  ^ ! PA3 ", true, true, "mcu", "PA3", 1, 1},
        {"~PA3", true, true, "mcu", "PA3", 0, -1},
        {"~PA3", true, false, "mcu", "~PA3", 0, 0},  // digital_out: no pull
        {"!PA3", false, false, "mcu", "!PA3", 0, 0}, // adc: no inversion
        {"!^PA1", true, true, "mcu", "^PA1", 1, 0},  // the pull character comes first
        {"^!extra:PB7", true, true, "extra", "PB7", 1, 1},
        {"extra :PB7", true, true, "extra ", "PB7", 0, 0},
        {"a:b:c", true, true, "a", "b", 0, 0},
        {":PA3", true, true, "", "", 0, 0},
        {"mcu:", true, true, "", "", 0, 0},
        {"", true, true, "mcu", "", 0, 0},
    };
    for (const auto& c : cases) {
        PinParams params = pins.parse_description(c.description, c.can_invert, c.can_pullup);
        EXPECT_EQ(params.chip_name, c.chip_name) << c.description;
        EXPECT_EQ(params.pin, c.pin) << c.description;
        EXPECT_EQ(params.invert, c.invert) << c.description;
        EXPECT_EQ(params.pull, c.pull) << c.description;
    }
    EXPECT_EQ(pins.parse_description("PA3", true, true).chip, &mcu);
    EXPECT_EQ(pins.parse_description("extra:PB7", true, true).chip, &extra);
    // The blank before the colon belongs to the chip name, so no chip is found. Parsing shows this
    // as a null chip and leaves the error to resolve().
    EXPECT_EQ(pins.parse_description("extra :PB7", true, true).chip, nullptr);
    EXPECT_EQ(pins.parse_description("extr:PA1", true, true).chip, nullptr);
    // Parsing registers nothing, so the pin is still free afterwards.
    EXPECT_NO_THROW(pins.resolve("extra:PB7", true, true, "", "fan", "pin"));
}

TEST_F(PinRegistryTest, RefusesDescriptionsItCannotUse)
{
    // The errors quote the description without its outer blanks but otherwise as written: " :PA3"
    // appears as ":PA3", and "extra:pb7" keeps its chip name. Flags left in the pin name end up as
    // an unknown pin.
    const struct {
        const char* description;
        bool can_invert;
        bool can_pullup;
        std::string error;
    } cases[] = {
        {"extr:PA1", true, true, "error on stepper_x: step_pin names an unknown chip \"extr\" in \"extr:PA1\""},
        {"extra :PB7", true, true, "error on stepper_x: step_pin names an unknown chip \"extra \" in \"extra :PB7\""},
        {" :PA3", true, true,
         "error on stepper_x: step_pin needs a chip name before and a pin after \":\" in \":PA3\""},
        {"mcu:", true, true, "error on stepper_x: step_pin needs a chip name before and a pin after \":\" in \"mcu:\""},
        {"PA32", true, true, unknown_pin_error("stepper_x", "step_pin", "PA32")},
        {"extra:pb7", true, true, unknown_pin_error("stepper_x", "step_pin", "extra:pb7")},
        {"~PA3", true, false, unknown_pin_error("stepper_x", "step_pin", "~PA3")},
        {"!PA3", false, false, unknown_pin_error("stepper_x", "step_pin", "!PA3")},
        {"!^PA1", true, true, unknown_pin_error("stepper_x", "step_pin", "!^PA1")},
        {"  ", true, true, unknown_pin_error("stepper_x", "step_pin", "")},
        {"^", true, true, unknown_pin_error("stepper_x", "step_pin", "^")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_error(c.description, c.can_invert, c.can_pullup), c.error) << c.description;
}

TEST_F(PinRegistryTest, ResolveRegistersEachPinOnce)
{
    // The result refers to the registry's own record, which is why the addresses can be compared
    // below.
    const PinParams& first = pins.resolve("!PA3", true, false, "stepper_enable", "stepper_x", "enable_pin");
    EXPECT_EQ(first.chip, &mcu);
    EXPECT_EQ(first.invert, 1);
    EXPECT_EQ(first.share_type, "stepper_enable");
    // The same pin with the same share type: the first record, flags and all.
    const PinParams& again = pins.resolve("mcu:PA3", true, false, "stepper_enable", "stepper_y", "enable_pin");
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(again.invert, 1);
    // The same pin name on another chip is another pin.
    const PinParams& other = pins.resolve("extra:PA3", true, false, "", "stepper_z", "enable_pin");
    EXPECT_NE(&other, &first);
    EXPECT_EQ(other.chip, &extra);
}

TEST_F(PinRegistryTest, ASecondUseNeedsTheSameShareType)
{
    // Sharing needs two equal share types that are not empty: "a" with "a" passes, while two empty
    // ones are refused although they are equal.
    const struct {
        const char* first;
        const char* second;
        bool shared;
    } cases[] = {
        {"", "", false}, {"a", "", false}, {"", "a", false}, {"a", "b", false}, {"a", "a", true},
    };
    for (const auto& c : cases) {
        // Each row needs a registry of its own, because PB3 would still be taken from the row
        // before.
        PrinterPins registry;
        registry.add_chip("mcu", &mcu);
        const PinParams& first = registry.resolve("PB3", true, true, c.first, "heater_bed", "heater_pin");
        if (c.shared) {
            EXPECT_EQ(&registry.resolve("^PB3", true, true, c.second, "extruder", "heater_pin"), &first);
            continue;
        }
        try {
            registry.resolve("^PB3", true, true, c.second, "extruder", "heater_pin");
            ADD_FAILURE() << "shared \"" << c.first << "\" with \"" << c.second << "\"";
        } catch (const ConfigError& error) {
            // The error names the new user first and then the earlier one, and gives the pin with
            // its chip even though the description had none.
            EXPECT_EQ(std::string(error.what()),
                      "error on extruder: heater_pin uses pin \"mcu:PB3\", which heater_bed: heater_pin uses already "
                      "(a pin serves several options only when all give the same share type)");
        }
        // Neither the refused attempt nor its "^" may change the first record.
        EXPECT_EQ(first.share_type, c.first);
        EXPECT_EQ(first.pull, 0);
    }
}

TEST_F(PinRegistryTest, CreatePinAllowsTheFlagsOfItsType)
{
    // An endstop may have inversion and a pull, digital_out and pwm only inversion, and adc
    // neither. A flag that is not allowed stays in the pin name, so the refusal is that of an
    // unknown pin.
    const struct {
        const char* type;
        const char* description;
        bool accepted;
        int invert;
        int pull;
    } cases[] = {
        {"endstop", "^!PA1", true, 1, 1},    {"endstop", "~PA2", true, 0, -1},
        {"digital_out", "!PA3", true, 1, 0}, {"digital_out", "^PA4", false, 0, 0},
        {"pwm", "!PA5", true, 1, 0},         {"pwm", "~PA6", false, 0, 0},
        {"adc", "PA7", true, 0, 0},          {"adc", "!PA8", false, 0, 0},
    };
    for (const auto& c : cases) {
        if (!c.accepted) {
            EXPECT_THROW(pins.create_pin(c.type, c.description, "fan", "pin"), ConfigError) << c.description;
            continue;
        }
        // The fake chip makes FakePinObject whatever the type is, so this cast fits for all rows.
        auto* object = static_cast<FakePinObject*>(pins.create_pin(c.type, c.description, "fan", "pin"));
        ASSERT_NE(object, nullptr) << c.description;
        // The chip keeps ownership in its list; the caller only borrows the object it just made.
        EXPECT_EQ(object, mcu.made.back().get());
        EXPECT_EQ(object->type, c.type);
        EXPECT_EQ(object->params->invert, c.invert) << c.description;
        EXPECT_EQ(object->params->pull, c.pull) << c.description;
        // create_pin() gives no share type, so a pin made this way cannot be used a second time.
        EXPECT_EQ(object->params->share_type, "");
    }
}

TEST_F(PinRegistryTest, CreatePinAsksTheChipTheDescriptionNames)
{
    auto* object = static_cast<FakePinObject*>(pins.create_pin("pwm", "extra:PB7", "fan", "pin"));
    ASSERT_EQ(extra.made.size(), 1u);
    EXPECT_EQ(object, extra.made[0].get());
    EXPECT_TRUE(mcu.made.empty());
    EXPECT_EQ(object->params->chip_name, "extra");
    EXPECT_EQ(object->params->pin, "PB7");
    // A second pin object on the same pin is refused.
    EXPECT_THROW(pins.create_pin("pwm", "extra:PB7", "heater_fan", "pin"), ConfigError);
    // The refusal comes before the chip is asked, so no second object was made.
    EXPECT_EQ(extra.made.size(), 1u);
}

TEST_F(PinRegistryTest, APinTypeTheChipDoesNotMakeIsRefused)
{
    // PA0 is a valid and free pin. Only the type is missing from the chip's list, and the error
    // has to say so instead of a null object being returned.
    extra.types = {"endstop"};
    try {
        pins.create_pin("adc", "extra:PA0", "heater_bed", "sensor_pin");
        ADD_FAILURE() << "no error";
    } catch (const ConfigError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "error on heater_bed: sensor_pin \"extra:PA0\" cannot serve as adc (chip \"extra\" makes no such pin)");
    }
    // The same refusal on the other chip, whose list of types was left as it is.
    EXPECT_THROW(pins.create_pin("servo", "PA1", "servo", "pin"), ConfigError);
}

TEST_F(PinRegistryTest, AddChipStripsTheNameAndReplaces)
{
    // Adding a chip under a known name replaces the earlier one without an error. The blanks are
    // stripped here, whereas a blank before the colon of a description is kept and finds no chip.
    FakePinChip replacement;
    pins.add_chip("  extra ", &replacement);
    EXPECT_EQ(pins.parse_description("extra:PB7", true, true).chip, &replacement);
}

} // namespace
