// The commands of the control channel that act on the simulated machine:
//   status               "name=value ..." of heaters (°C/duty), fans, axes
//   temperature HEATER   the heater's temperature in °C
//   steps STEPPER        the stepper's step count (up towards the axis's
//                        positive end) and its axis position (mm)
//   gantry               the heights (mm) of the two gantry ends, in Z
//                        stepper order
//   driver-off-steps STEPPER  the steps it made while its driver's enable
//                        output was off
//   late-steps STEPPER   its step commands that came after their first step's
//                        time, within the step grace
//   driver-enabled STEPPER  1 while the stepper's driver is on, else 0
//   accel-info spidevB.0  "type=T wrong_id=0|1 silent=0|1" of the accelerometer
//                        the host reads on that spidev bus
//   accel-samples spidevB.0 T0 PERIOD N  its N samples from host time T0 on,
//                        PERIOD apart: 3 x N counts (chip x, y, z), blank-separated
//   accel-sent ACCEL     "samples=N sums=X,Y,Z": what the firmware sent of the
//                        accelerometer of that section (MCU mode)
//   <machine fault> ...  a machine fault option without its dashes, with
//                        the same value ("open-sensor extruder"), and
//                        "off" after the name to clear it
// Answers are "ok", "error <reason>" or the value asked for.
#pragma once

#include "sim/machine/machine_model.h"

#include <string>

std::string run_machine_command(MachineModel& machine, const std::string& line, double now);

// Sets a machine fault given as an option name (with or without dashes) and
// its value, as on the command line or in the machine file's [faults].
bool apply_machine_fault(MachineModel& machine, const std::string& name, const std::string& value, double now,
                         std::string* error);
