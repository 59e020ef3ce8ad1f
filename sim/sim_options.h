// Command-line options of the firmware simulator.
#pragma once

#include "sim/fault_plan.h"
#include "sim/firmware_options.h"

#include <string>

struct SimOptions {
    std::string root;           // device root; empty means $PRINTER_ROOT
    bool ring = true;           // serve the shared-memory link
    std::string tty;            // also serve a serial MCU published as /dev/<tty>; empty: none
    bool echo = false;          // raw byte echo instead of the block protocol
    std::string handler = "firmware";  // what answers the host's messages
    std::string trace;          // file of the firmware handler's message trace; empty: none
    FaultPlan faults;
    FirmwareOptions firmware;   // the firmware handler's clock, reports and faults
    bool help = false;
};

// Parses the arguments; false with *error set when they are not understood.
bool parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error);
// The text printed by --help.
std::string sim_usage();
