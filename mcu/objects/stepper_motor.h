// A stepper motor as the motion side reads it: the name of its section and
// the position (mm) that the motion planner last commanded it to. The motion
// stop reads every stepper of the kinematics through it to learn where the
// machine really stands.
#pragma once

#include <string>

class StepperMotor {
public:
    virtual ~StepperMotor() = default;
    virtual const std::string& get_name() const = 0;
    virtual double commanded_position() const = 0;
};
