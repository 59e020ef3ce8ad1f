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

// The step grace every real-time test gives its simulator. The test machine
// may be loaded (two cores, sanitizers, four real-time tests at once, other
// programs beside them), so the host can be kept off the processor long
// enough to send a step command, or the simulator to read one, a second or so
// after its time; within the grace the step still takes effect at its own
// time instead of shutting the simulated MCU down. A host that sends its
// steps late by design is late by far more than that.
inline constexpr const char* TEST_STEP_GRACE = "2";

std::unique_ptr<SimProcess> start_usb_mcu_sim(const std::string& sim_path, const std::string& tty = "ttyACM0",
                                              const std::vector<std::string>& extra_args = {});
