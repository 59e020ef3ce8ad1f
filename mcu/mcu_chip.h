// A pin chip: something that pin descriptions of the configuration can name
// and that builds pin objects on its pins. Every MCU is one (under its name,
// "mcu" for the main MCU); a stepper driver's virtual endstop is another.
#pragma once

#include <string>

class McuChip;

// A parsed pin description such as "^!PA3" or "extra:PB7".
struct PinParams {
    McuChip* chip = nullptr;  // the chip registered under chip_name
    std::string chip_name;    // text before ":", else "mcu"
    std::string pin;          // the pin's name on the chip, without flag characters
    int invert = 0;           // 1 for a leading "!" where inversion is allowed
    int pull = 0;             // 1 for "^", -1 for "~" where a pull setting is allowed
    std::string share_type;   // given at the pin's first registration
    // The configuration section and option that first named the pin, for the
    // configuration errors of the pin's object.
    std::string section;
    std::string option;
};

class McuChip {
public:
    virtual ~McuChip() = default;

    // Builds the pin object of a type ("endstop", "digital_out", "pwm",
    // "adc") on the pin the record names; null for a type the chip does not
    // make. The caller owns the object and knows its class from the type.
    virtual void* make_pin_object(const std::string& type, const PinParams& params) = 0;

    // Whether pin names a pin of this chip. The pin registry asks before it
    // accepts a description, so that a misspelt pin is refused while the
    // configuration is loaded instead of driving another pin. An MCU answers
    // from its link's pin-name table.
    virtual bool has_pin(const std::string& pin) const = 0;
};
