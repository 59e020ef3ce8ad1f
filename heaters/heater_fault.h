// The faults a heater or its check can find, and the codes the heater-fault
// listeners hear for them.
#pragma once

#include <string>

enum class HeaterFault { sensor, heating };

// 3/2 for a sensor fault of "extruder"/"heater_bed", 1/0 for their heating
// faults; -1 for heaters of other names, whose faults notify nobody.
int heater_fault_code(const std::string& heater_name, HeaterFault fault);

// "sensor fault" or "heating fault".
const char* heater_fault_text(HeaterFault fault);
