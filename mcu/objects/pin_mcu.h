// The MCU a resolved pin belongs to, for the objects that talk to it through
// MCU commands. A pin on another kind of chip (a stepper driver's virtual
// pin) cannot carry such an object: a ConfigError naming the section and option.
#pragma once

#include "mcu/mcu_chip.h"

#include <string>

class MCU;

MCU& pin_mcu(const PinParams& params, const std::string& section, const std::string& option);

// Whether the MCU's configuration has run (or can no longer run): setup
// commands added now would never be sent.
bool mcu_setup_is_over(const MCU& mcu);
