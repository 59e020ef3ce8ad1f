/*
 * Parses pin descriptions, checks them against the registered chips and records each pin under its
 * first user. resolve is the central path: it parses, checks chip and pin, then either registers
 * the pin or decides whether it may be shared. create_pin builds on it and asks the chip for the
 * object. Chips must be added before descriptions that name them are resolved.
 */
#include "mcu/objects/pin_registry.h"

#include "host/config_error.h"
#include "platform/string_helpers.h"
#include "mcu/message_dictionary.h"

#include <vector>

namespace {

// Marked as not returning, so the checks in resolve can rely on what they tested once they are
// passed.
[[noreturn]] void refuse(const std::string& section, const std::string& option, const std::string& detail)
{
    throw ConfigError(section, option, config_error_text(section, option, detail));
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Drops the first character if it is one of the set; returns it, or 0.
char take_flag(std::string& text, const char* set)
{
    if (text.empty())
        return 0;
    for (const char* c = set; *c != 0; ++c) {
        if (text[0] == *c) {
            // Blanks after the flag go too, so "^ !PA1" reads like "^!PA1".
            text = string_strip(text.substr(1), " ");
            return *c;
        }
    }
    return 0;
}

} // namespace

void PrinterPins::add_chip(const std::string& chip_name, McuChip* chip)
{
    chips_[string_strip(chip_name, " ")] = chip;
}

McuChip* PrinterPins::find_chip(const std::string& chip_name) const
{
    auto found = chips_.find(chip_name);
    return found == chips_.end() ? nullptr : found->second;
}

PinParams PrinterPins::parse_description(const std::string& description, bool can_invert, bool can_pullup) const
{
    PinParams params;
    std::string text = string_strip(description, " ");
    // A pull character comes before "!": "^!PA1" sets both, "!^PA1" only
    // the inversion (its pin is "^PA1").
    if (can_pullup) {
        char pull = take_flag(text, "^~");
        params.pull = pull == '^' ? 1 : pull == '~' ? -1 : 0;
    }
    if (can_invert && take_flag(text, "!") != 0)
        params.invert = 1;
    if (text.find(':') != std::string::npos) {
        // Blanks next to the ":" belong to the names; further fields are ignored.
        std::vector<std::string> fields = string_split(text, ":");
        // With fewer than two fields both names stay empty, which resolve refuses.
        if (fields.size() >= 2) {
            params.chip_name = fields[0];
            params.pin = fields[1];
        }
    } else {
        // A description without ":" means the main MCU: "PA3" is read as "mcu:PA3".
        params.chip_name = "mcu";
        params.pin = text;
    }
    params.chip = params.chip_name.empty() ? nullptr : find_chip(params.chip_name);
    return params;
}

// The checks run in a fixed order, as each needs the one before: has_pin may be called only once
// the chip is known not to be null.
const PinParams& PrinterPins::resolve(const std::string& description, bool can_invert, bool can_pullup,
                                      const std::string& share_type, const std::string& section,
                                      const std::string& option)
{
    PinParams params = parse_description(description, can_invert, can_pullup);
    std::string text = string_strip(description, " ");
    if (params.chip_name.empty())
        refuse(section, option, "needs a chip name before and a pin after \":\" in " + quoted(text));
    if (params.chip == nullptr)
        refuse(section, option, "names an unknown chip " + quoted(params.chip_name) + " in " + quoted(text));
    if (!params.chip->has_pin(params.pin))
        throw ConfigError(section, option, unknown_pin_error(section, option, text));

    // Built from the parsed names and not from the text, so "^PA1" (where a pull is allowed) and
    // "mcu:PA1" meet under "mcu:PA1".
    std::string key = params.chip_name + ":" + params.pin;
    auto found = active_pins_.find(key);
    if (found == active_pins_.end()) {
        params.share_type = share_type;
        // Section and option are kept for the error a later user gets. Entries of a std::map do
        // not move, so the returned reference stays good while more pins are added.
        return active_pins_.emplace(key, ActivePin{params, section, option}).first->second.params;
    }
    const ActivePin& first = found->second;
    // An empty share type does not even match another empty one, which makes every pin taken
    // through create_pin exclusive if it was free before.
    if (share_type.empty() || share_type != first.params.share_type)
        refuse(section, option,
               "uses pin " + quoted(key) + ", which " + first.section + ": " + first.option +
                   " uses already (a pin serves several options only when all give the same share type)");
    return first.params;
}

void* PrinterPins::create_pin(const std::string& type, const std::string& description, const std::string& section,
                              const std::string& option)
{
    // A flag the type does not allow is not stripped but stays in the pin name: "!PA1" for an
    // "adc" is looked up as pin "!PA1".
    bool can_invert = type == "endstop" || type == "digital_out" || type == "pwm";
    bool can_pullup = type == "endstop";
    const PinParams& params = resolve(description, can_invert, can_pullup, "", section, option);
    void* object = params.chip->make_pin_object(type, params);
    if (object == nullptr)
        refuse(section, option,
               quoted(string_strip(description, " ")) + " cannot serve as " + type + " (chip " +
                   quoted(params.chip_name) + " makes no such pin)");
    return object;
}
