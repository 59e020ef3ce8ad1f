/*
 * Checks how MessageDictionary turns pin names into numbers: port index times stride, 32 by
 * default, plus the pin, with ADC_TEMPERATURE fixed at 254. Two lookups share the table.
 * find_pin_number() returns nothing for an unknown name, while pin_number() returns 0, which is
 * also PA0, so code that must notice a wrong name needs the first.
 */
#include "mcu/message_dictionary.h"

#include <gtest/gtest.h>

namespace {

TEST(PinNames, TableOfNamesAndNumbers)
{
    MessageDictionary dictionary;
    // PB3 is 1 * 32 + 3 = 35 and PD22 is 3 * 32 + 22 = 118.
    const struct {
        const char* name;
        int number;
    } cases[] = {
        {"PA0", 0},    {"PA31", 31},  {"PB0", 32},   {"PB3", 35},   {"PB15", 47},  {"PC0", 64},
        {"PC15", 79},  {"PD0", 96},   {"PD22", 118}, {"PE0", 128},  {"PE17", 145}, {"PF0", 160},
        {"PF15", 175}, {"PG0", 192},  {"PG18", 210}, {"PH0", 224},  {"PH15", 239},
        {"ADC_TEMPERATURE", 254},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dictionary.find_pin_number(c.name), c.number) << c.name;
        EXPECT_EQ(dictionary.pin_number(c.name), c.number) << c.name;
    }
}

TEST(PinNames, PortsRunWithoutGaps)
{
    MessageDictionary dictionary;
    int count = 0;
    for (size_t port = 0; port < pin_ports.size(); ++port) {
        for (int pin = 0; pin < pin_ports[port].pin_count; ++pin) {
            std::string name = std::string("P") + pin_ports[port].letter + std::to_string(pin);
            EXPECT_EQ(dictionary.find_pin_number(name), static_cast<int>(port) * 32 + pin) << name;
            ++count;
        }
    }
    // The ports have 156 pins together; the one added is ADC_TEMPERATURE.
    EXPECT_EQ(count + 1, 157);
}

TEST(PinNames, NamesOutsideTheTableAreNotPins)
{
    MessageDictionary dictionary;
    for (const char* name : {"PA32", "PD23", "pa3", "PA03", "PI0", "", "PA", " PA3", "adc_temperature"}) {
        EXPECT_FALSE(dictionary.find_pin_number(name).has_value()) << name;
        EXPECT_EQ(dictionary.pin_number(name), 0) << name;  // the number of "PA0"
    }
    EXPECT_EQ(dictionary.pin_numbers().size(), 157u);  // lookups insert nothing
}

TEST(PinNames, NumbersFollowThePortStride)
{
    // With a stride of 16, PB3 is 16 + 3 = 19 and PH15 is 7 * 16 + 15 = 127. ADC_TEMPERATURE does
    // not move.
    MessageDictionary dictionary(16);
    EXPECT_EQ(dictionary.pin_number("PA31"), 31);
    EXPECT_EQ(dictionary.pin_number("PB3"), 19);
    EXPECT_EQ(dictionary.pin_number("PH15"), 127);
    EXPECT_EQ(dictionary.pin_number("ADC_TEMPERATURE"), 254);
}

TEST(PinNames, UnknownPinErrorNamesSectionOptionAndText)
{
    std::string message = unknown_pin_error("stepper_x", "step_pin", "PA32");
    EXPECT_EQ(message, "error on stepper_x: step_pin names an unknown MCU pin \"PA32\"");
}

} // namespace
