// Command-line options of the firmware simulator. Every option, the faults
// included, is one row of one table (sim_option_table) that produces both the
// parser and the usage text; each fault's row sits in the group of the module
// it belongs to (the link's blocks, the firmware, the machine). The machine's
// faults are also commands of the control channel at run time, written as the
// option without its dashes ("open-sensor extruder", "open-sensor extruder off").
#pragma once

#include "sim/fault_plan.h"
#include "sim/firmware_options.h"
#include "sim/machine/machine_model.h"

#include <string>
#include <vector>

// A machine fault to set (or clear) on a named heater or switch.
struct MachineFaultRequest {
    MachineFault fault;
    std::string target;
    bool on = true;
};

struct SimOptions {
    std::string root;           // device root; empty means $PRINTER_ROOT
    bool ring = true;           // serve the shared-memory link
    std::string tty;            // also serve a serial MCU published as /dev/<tty>; empty: none
    bool echo = false;          // raw byte echo instead of the block protocol
    std::string handler = "firmware";  // what answers the host's messages
    std::string trace;          // file of the firmware handler's message trace; empty: none
    std::string outputs;        // file of the output timeline; empty: none
    std::string positions;      // file of the carriage positions; empty: none
    std::string machine_file = "/user/mcu_sim.cfg";  // the simulator's own machine file (device path)
    FaultPlan faults;
    FirmwareOptions firmware;   // the firmware handler's clock, reports and faults
    std::vector<MachineFaultRequest> machine_faults;
    bool help = false;
};

struct SimOption {
    const char* group;  // heading of the usage text it appears under
    const char* name;   // "--drop-in"
    const char* value;  // what it takes ("N[:FIRST]"); null for a flag
    const char* help;   // lines of the usage text, '\n' between them
    // Takes the value into the options; false with *error when it is not understood.
    bool (*apply)(const std::string& value, SimOptions* options, std::string* error);
    bool run_time;      // also a control-channel command
};

const std::vector<SimOption>& sim_option_table();
// The row of an option name ("--open-sensor"); null for none.
const SimOption* find_sim_option(const std::string& name);

// Parses the arguments; false with *error set when they are not understood.
bool parse_sim_options(int argc, char** argv, SimOptions* options, std::string* error);
// The text printed by --help.
std::string sim_usage();
