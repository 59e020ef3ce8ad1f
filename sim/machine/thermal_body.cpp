/*
 * Queues duty changes until their dead time has passed, then applies them in order as the
 * temperature is advanced. Each stretch of constant duty and fan speed is one exact exponential
 * step.
 */
#include "sim/machine/thermal_body.h"

#include <algorithm>
#include <cmath>

ThermalBody::ThermalBody(const ThermalConstants& constants, double ambient, double start_time)
    : constants_(constants), ambient_(ambient), temperature_(ambient), time_(start_time),
      last_set_time_(start_time)
{
}

void ThermalBody::set_duty(double duty, double time)
{
    duty = std::min(1.0, std::max(0.0, duty));
    // Changes keep their order even when one is reported a little late.
    time = std::max(time, last_set_time_);
    // The dead time is constant, so ordered set times keep the queue sorted, and temperature_at
    // need only look at its front.
    last_set_time_ = time;
    last_duty_ = duty;
    pending_.push_back(Change{time + constants_.dead_time, duty});
}

void ThermalBody::advance_to(double time, double duty)
{
    if (time <= time_)
        return;
    double power = no_effect_ ? 0.0 : duty;
    double loss = 1.0 + constants_.fan_cooling * fan_speed_;
    // Ambient 25, duty 0.4 and max_rise 250 settle at 125; a loss of 1.5 lowers that to about
    // 91.7.
    double settled = ambient_ + power * constants_.max_rise / loss;
    double tau = std::max(constants_.time_constant / loss, 1e-6);
    temperature_ = settled + (temperature_ - settled) * std::exp(-(time - time_) / tau);
    time_ = time;
}

void ThermalBody::set_fan_speed(double speed, double time)
{
    temperature_at(time);  // what the body did at the old speed stays
    fan_speed_ = std::min(1.0, std::max(0.0, speed));
}

double ThermalBody::temperature_at(double time)
{
    while (!pending_.empty() && pending_.front().effective <= time) {
        // The old duty holds right up to the change.
        advance_to(pending_.front().effective, effective_duty_);
        effective_duty_ = pending_.front().duty;
        pending_.pop_front();
    }
    advance_to(time, effective_duty_);
    return temperature_;
}
