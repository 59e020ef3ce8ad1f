// What the automatic fans read of the stepper enable module: whether a
// stepper is enabled and which steppers exist. The process entry hands the
// fans a reader over the motion side's module, so that the fans do not
// depend on the motion code.
#pragma once

#include <string>
#include <vector>

class StepperEnableReader {
public:
    virtual ~StepperEnableReader() = default;
    // False for a name that matches no stepper.
    virtual bool is_stepper_enabled(const std::string& name) const = 0;
    // Every registered stepper name, in name order.
    virtual std::vector<std::string> stepper_names() const = 0;
};
