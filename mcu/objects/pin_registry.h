// The printer object "pins": turns pin descriptions of the configuration
// ("^!PA3", "extra:PB7") into PinParams records and has the chip that owns a
// pin build its pin objects. Chips register under a name; a pin is registered
// once, under "chip:pin", and the record stays valid for the life of the
// registry. Used only on the printer host thread while modules are built.
//
// Every operation that takes a description also takes the configuration
// section and option it was read from: a description the printer cannot use
// (unknown chip, unknown pin, a ":" with nothing on one side, a pin taken by
// another option) is refused with a ConfigError naming them.
#pragma once

#include "mcu/mcu_chip.h"

#include <map>
#include <string>

class PrinterPins {
public:
    PrinterPins() = default;
    PrinterPins(const PrinterPins&) = delete;
    PrinterPins& operator=(const PrinterPins&) = delete;

    // Registers a chip under a name (blanks at both ends removed); a later
    // chip of the same name replaces the earlier one.
    void add_chip(const std::string& chip_name, McuChip* chip);

    // Parses a description without checking or registering anything. A chip
    // name no chip registered gives a null chip; a ":" with nothing on one
    // side gives an empty chip name and pin.
    PinParams parse_description(const std::string& description, bool can_invert, bool can_pullup) const;

    // Parses and checks a description and returns the registered record of
    // its pin. A pin seen before is returned as first registered (its flags
    // and share type stay) when both registrations give the same non-empty
    // share type; otherwise the second use is refused. An empty description
    // names no pin and is refused: a caller for which it means "no pin"
    // tests for it first.
    const PinParams& resolve(const std::string& description, bool can_invert, bool can_pullup,
                             const std::string& share_type, const std::string& section,
                             const std::string& option);

    // Resolves the description for a pin object of the type ("endstop" may
    // invert and pull, "digital_out" and "pwm" may invert, "adc" neither)
    // with no share type, and returns the object the pin's chip makes for it.
    // A chip that makes no object of that type is a ConfigError, so the
    // result is never null.
    void* create_pin(const std::string& type, const std::string& description, const std::string& section,
                     const std::string& option);

    // Has no effect: the record stays registered.
    void pin_unused(const PinParams& /*params*/) {}

private:
    struct ActivePin {
        PinParams params;
        std::string section;  // where the pin was first registered
        std::string option;
    };

    McuChip* find_chip(const std::string& chip_name) const;

    std::map<std::string, McuChip*> chips_;
    std::map<std::string, ActivePin> active_pins_;  // key "chip:pin"; entries are never removed
};
