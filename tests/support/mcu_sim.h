// The firmware simulator as the MCU of a test, under the current device root
// (PRINTER_ROOT): served on a USB serial line, a pseudo-terminal published as
// "/dev/<tty>". With the default "ttyACM0" it is the main MCU a configuration
// without link options finds, so tests that build the whole host with
// Printer::setup get a working MCU.
#pragma once

#include "tests/support/sim_process.h"

#include <memory>
#include <string>
#include <vector>

std::unique_ptr<SimProcess> start_usb_mcu_sim(const std::string& sim_path, const std::string& tty = "ttyACM0",
                                              const std::vector<std::string>& extra_args = {});
