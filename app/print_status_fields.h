// The print statistics in the operator channel's status answer: each field
// takes a snapshot of the statistics on the channel's thread, as the screen
// and the cloud client do on theirs.
#pragma once

#include "app/device_side.h"

#include <vector>

class Printer;

// "print.state" (the state number), "print.progress" (percent),
// "print.layer" (current/total), "print.filament_used" (mm),
// "print.print_duration" and "print.total_duration" (s), "print.file" (base
// name) and "print.message" (blanks shown as "_").
std::vector<DeviceStatusField> print_status_fields(Printer& printer);

// The machine's heaters and fans: "fan.speed" (the part-cooling fan's
// requested speed 0..1, "none" without one), and one field with an empty
// name whose value is itself "key=value" pairs: "<heater>.temperature",
// "<heater>.target" (degrees) and "<heater>.power" (the duty 0..1) of each
// heater, "<fan>.speed" of each named fan.
std::vector<DeviceStatusField> machine_status_fields(Printer& printer);
