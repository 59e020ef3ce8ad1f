// What a heater and its sensor need of the MCU's peripheral objects: a PWM
// output on the heater pin and an ADC input on the sensor pin. The registry
// gets both from one HeaterPins source, so that the heaters depend only on
// these few operations.
#pragma once

#include <functional>
#include <memory>
#include <string>

// The heater's PWM output.
class HeaterPwmOutput {
public:
    virtual ~HeaterPwmOutput() = default;
    // Cycle time in seconds of the configured (software) PWM.
    virtual void set_cycle(double cycle_time) = 0;
    // The longest time the MCU holds a duty value without a refresh.
    virtual void set_max_hold(double seconds) = 0;
    // Queues the duty value (0..1) for the print time; a cycle time of 0
    // keeps the configured one.
    virtual void queue_duty(double print_time, double value, double cycle_time) = 0;
    // The print time of the MCU that carries the pin at a host event time.
    virtual double print_time_at_host_time(double host_time) const = 0;
    // Whether that MCU answers: false once it has left a clock query
    // unanswered for longer than the query period (a silent MCU).
    virtual bool mcu_answering() const { return true; }
};

// The sensor's ADC input.
class SensorAdcInput {
public:
    using Callback = std::function<void(double read_time, double value, double raw)>;
    virtual ~SensorAdcInput() = default;
    // Report period in seconds and the callback of each report: the read
    // time (print time), the sum as a fraction of full scale, the raw sum.
    virtual void set_callback(double report_time, Callback callback) = 0;
    // The bounds are fractions of full scale outside which the MCU itself
    // stops the machine.
    virtual void set_sampling(double sample_time, int sample_count, int range_check_count, double lower,
                              double upper) = 0;
};

// Makes the pin objects of a heater section; a description the machine
// cannot drive is a ConfigError naming section and option.
class HeaterPins {
public:
    virtual ~HeaterPins() = default;
    virtual std::unique_ptr<HeaterPwmOutput> make_pwm(const std::string& section, const std::string& option,
                                                      const std::string& description) = 0;
    virtual std::unique_ptr<SensorAdcInput> make_adc(const std::string& section, const std::string& option,
                                                     const std::string& description) = 0;
};
