/*
 * Reduces a pin description to chip, name and inversion by eating its prefixes from left to right,
 * so "^!PA3" becomes PA3 on "mcu", inverted.
 */
#include "sim/machine/sim_pin.h"

namespace {

std::string strip(const std::string& text)
{
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

SimPin parse_sim_pin(const std::string& description)
{
    SimPin pin;
    pin.chip = "mcu";
    std::string text = strip(description);
    if (!text.empty() && (text[0] == '^' || text[0] == '~'))
        text = strip(text.substr(1));
    // Looked for only after the pull character: in "!^PA3" the "^" would stay in the name.
    if (!text.empty() && text[0] == '!') {
        pin.invert = true;
        text = strip(text.substr(1));
    }
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        pin.chip = text.substr(0, colon);
        text = text.substr(colon + 1);
        // Anything from a second colon on is dropped.
        size_t next = text.find(':');
        if (next != std::string::npos)
            text = text.substr(0, next);
    }
    pin.name = text;
    return pin;
}
