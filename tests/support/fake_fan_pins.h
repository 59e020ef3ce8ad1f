// Fan pins for tests: PWM outputs that record their setup and every queued
// value, tachometers that only record their setup, on a print-time line that
// runs a fixed offset from the host clock.
#pragma once

#include "heaters/fan_io.h"

#include <memory>
#include <string>
#include <vector>

// Stands in for the fan pin layer and keeps what the fan code does with it. FakeFanPins gives away
// the ownership of each output it makes but keeps a raw pointer, through which a test reads the
// recorded values; the pointer is good only while the new owner keeps the output. The outputs hold
// a reference to the offset in FakeFanPins, so the maker must outlive them, and a changed offset
// also reaches outputs already made.
struct QueuedFanValue {
    double print_time;
    double value;
    bool operator==(const QueuedFanValue& other) const
    {
        // Compares the doubles exactly, so an expected value has to come from the same arithmetic.
        return print_time == other.print_time && value == other.value;
    }
};

class FakeFanPwm : public FanPwmOutput {
public:
    explicit FakeFanPwm(const double& offset) : offset_(offset) {}
    void set_max_hold(double seconds) override { max_hold = seconds; }
    void set_cycle(double cycle, bool hardware) override
    {
        cycle_time = cycle;
        hardware_pwm = hardware;
    }
    void set_initial_values(bool is_static_pin, double start, double shutdown) override
    {
        is_static = is_static_pin;
        start_value = start;
        shutdown_value = shutdown;
    }
    void queue_duty(double print_time, double value, double cycle) override
    {
        queued.push_back({print_time, value});
        queued_cycles.push_back(cycle);
    }
    double print_time_at_host_time(double host_time) const override { return host_time + offset_; }

    // The -1 here and in the start and shutdown values tells a setter that never ran from one that
    // was given 0.
    double max_hold = -1.0;
    double cycle_time = 0.0;
    bool hardware_pwm = false;
    bool is_static = true;
    double start_value = -1.0;
    double shutdown_value = -1.0;
    std::vector<QueuedFanValue> queued;
    // Goes by the same index as queued, since queue_duty appends to both.
    std::vector<double> queued_cycles;

private:
    const double& offset_;
};

struct FakeTachometerSetup {
    std::string pin;
    double sample_time;
    double poll_interval;
};

class FakeFanPins : public FanPins {
public:
    std::unique_ptr<FanPwmOutput> make_pwm(const std::string&, const std::string&,
                                           const std::string& description) override
    {
        auto pwm = std::make_unique<FakeFanPwm>(print_time_offset);
        pwms.push_back(pwm.get());
        pwm_pins.push_back(description);
        return pwm;
    }
    std::unique_ptr<FanTachometer> make_tachometer(const std::string&, const std::string&,
                                                   const std::string& description, double sample_time,
                                                   double poll_interval) override
    {
        tachometers.push_back({description, sample_time, poll_interval});
        return std::make_unique<FanTachometer>();
    }

    // print time = host time + offset, for every output made.
    double print_time_offset = 0.0;
    // pwms and pwm_pins share an index, in the order of the make_pwm calls.
    std::vector<FakeFanPwm*> pwms;
    std::vector<std::string> pwm_pins;
    std::vector<FakeTachometerSetup> tachometers;
};
