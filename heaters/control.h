// A heater's control law: turns each reading into a duty value for the
// heater's PWM output rule. Runs under the heater's lock.
#pragma once

class Control {
public:
    virtual ~Control() = default;
    virtual void on_reading(double read_time, double temperature, double target) = 0;
    // Whether the heater is still settling toward its target.
    virtual bool check_busy(double eventtime, double smoothed_temperature, double target) const = 0;
    // Reads the law's options again.
    virtual void load_config() = 0;
    // New gains in the configuration's unit.
    virtual void set_pid(double kp, double ki, double kd) = 0;
    virtual void reserved() {}
};
