/*
 * Combines a base for the kind of fault with an offset for the heater, so each known pair gets its
 * own code.
 */
#include "heaters/heater_fault.h"

int heater_fault_code(const std::string& heater_name, HeaterFault fault)
{
    int base = fault == HeaterFault::sensor ? 2 : 0;
    if (heater_name == "extruder")
        return base + 1;
    if (heater_name == "heater_bed")
        return base;
    return -1;
}

const char* heater_fault_text(HeaterFault fault)
{
    return fault == HeaterFault::sensor ? "sensor fault" : "heating fault";
}
