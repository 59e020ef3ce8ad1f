// A pin of the simulated machine as the printer's configuration names it
// ("^!PA3", "nozzle:PB7"): the chip, the pin name and whether the wiring
// inverts it. Pull characters only matter to the host; they are skipped.
#pragma once

#include <string>

struct SimPin {
    std::string chip;  // "mcu" unless the description names one
    std::string name;  // empty: no pin
    bool invert = false;

    bool empty() const { return name.empty(); }
};

// Parses a pin description the way the printer's pin registry does (pull
// character, then "!", then "chip:pin"); an empty text gives an empty pin.
SimPin parse_sim_pin(const std::string& description);
