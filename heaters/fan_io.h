// What a fan needs of the MCU's peripheral objects: a PWM output on the fan
// pin and, for a fan with a tachometer, a frequency counter on its pin. The
// fans get both from one FanPins source, so that they depend only on these
// few operations.
#pragma once

#include <memory>
#include <string>

// The fan's PWM output.
class FanPwmOutput {
public:
    virtual ~FanPwmOutput() = default;
    // The longest time the MCU holds a value without a refresh; 0: no limit.
    virtual void set_max_hold(double seconds) = 0;
    virtual void set_cycle(double cycle_time, bool hardware_pwm) = 0;
    // Start and shutdown values (0..1) and whether the pin never changes.
    virtual void set_initial_values(bool is_static, double start, double shutdown) = 0;
    // Queues the value (0..1) for the print time; a cycle time of 0 keeps
    // the configured one.
    virtual void queue_duty(double print_time, double value, double cycle_time) = 0;
    // The print time of the MCU that carries the pin at a host event time.
    virtual double print_time_at_host_time(double host_time) const = 0;
};

// A tachometer input; the fan only owns it (its count is not read).
class FanTachometer {
public:
    virtual ~FanTachometer() = default;
};

// Makes the pin objects of a fan section; a description the machine cannot
// drive is a ConfigError naming section and option.
class FanPins {
public:
    virtual ~FanPins() = default;
    virtual std::unique_ptr<FanPwmOutput> make_pwm(const std::string& section, const std::string& option,
                                                   const std::string& description) = 0;
    virtual std::unique_ptr<FanTachometer> make_tachometer(const std::string& section, const std::string& option,
                                                           const std::string& description, double sample_time,
                                                           double poll_interval) = 0;
};
