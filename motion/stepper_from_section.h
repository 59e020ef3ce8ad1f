// One stepper built from its configuration section ("stepper_x",
// "extruder", ...): its step and direction pins, its step distance and its
// registration with stepper enabling. Used by the rails and the extruder.
#pragma once

#include <memory>
#include <string>

class DSP_motor;
class Printer;

// A new stepper the caller owns. A section without a usable step distance
// is a ConfigError naming the option.
std::unique_ptr<DSP_motor> create_stepper(Printer& printer, const std::string& section, bool units_in_radians);

// mm (or radians) per step: from "rotation_distance" (2 pi for radians or a
// gear-only section), "microsteps", "full_steps_per_rotation" and
// "gear_ratio", or from the older "step_distance". Missing or non-positive
// values that would leave no usable step distance are a ConfigError.
double read_step_distance(Printer& printer, const std::string& section, bool units_in_radians, bool flag);

// The product of the stages of "gear_ratio" ("80:16, 3:1"); 1.0 when empty.
// A stage that is not two numbers is a ConfigError.
double read_gear_ratio(Printer& printer, const std::string& section, bool flag);
