// A body heated through a PWM duty and losing heat to the ambient air: a
// first-order system with a dead time. With the effective duty d (the duty
// set `dead_time` seconds earlier) the temperature approaches
// ambient + d * max_rise with the time constant `time_constant`; between
// changes the exact exponential is used, so the result does not depend on
// how often it is asked. A fan blowing on the body at speed f multiplies its
// heat loss by 1 + fan_cooling * f: it settles lower and reacts faster.
#pragma once

#include <deque>

struct ThermalConstants {
    double max_rise = 250.0;      // °C above ambient at full power, once settled
    double time_constant = 2.0;   // seconds
    double dead_time = 0.1;       // seconds from a duty change to its first effect
    double fan_cooling = 0.0;     // extra heat loss at full fan speed (0.5: half again)
};

class ThermalBody {
public:
    ThermalBody(const ThermalConstants& constants, double ambient, double start_time);

    // The duty (0..1 of full power) from `time` on. A time before the last
    // one the body was advanced to counts as that time.
    void set_duty(double duty, double time);
    // The speed (0..1) of the fan blowing on the body from `time` on; acts at once.
    void set_fan_speed(double speed, double time);
    // Advances to `time` (never backwards) and returns the temperature.
    double temperature_at(double time);

    // A heater with no effect: the duty is still taken, but heats nothing.
    void set_no_effect(bool no_effect) { no_effect_ = no_effect; }
    bool no_effect() const { return no_effect_; }
    double duty() const { return last_duty_; }
    double fan_speed() const { return fan_speed_; }
    double ambient() const { return ambient_; }

private:
    struct Change {
        double effective;  // set time + dead time
        double duty;
    };

    void advance_to(double time, double duty);

    ThermalConstants constants_;
    double ambient_;
    double temperature_;
    double time_;              // the time the temperature belongs to
    double effective_duty_ = 0.0;
    double fan_speed_ = 0.0;
    double last_duty_ = 0.0;
    double last_set_time_;
    bool no_effect_ = false;
    std::deque<Change> pending_;  // changes not in effect yet, in time order
};
