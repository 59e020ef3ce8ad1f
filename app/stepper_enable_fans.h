// The fans that follow stepper enables (generic and controller fans) read
// the motion side's stepper enable module through this adapter: the fans
// live with the heaters, which do not depend on the motion code.
#pragma once

#include <string>

class ModuleRef;
class Printer;
class StepperEnableReader;

// The printer's one reader of the stepper enable module (made on first use).
StepperEnableReader& stepper_enable_reader(Printer& printer);

ModuleRef load_fan_generic(Printer& printer, const std::string& section);
ModuleRef load_controller_fan(Printer& printer, const std::string& section);
