/*
 * Switches a heater between off and full power, with a dead band around the target that keeps the
 * relay from chattering.
 */
#include "heaters/control_bang_bang.h"

#include "heaters/heater.h"
#include "host/config_file.h"

ControlBangBang::ControlBangBang(Heater& heater, const ConfigFile& config, const std::string& section)
    : heater_max_power_(heater.max_power()),
      max_delta_(config.read_float(section, "max_delta", 2.0, DBL_MIN, DBL_MAX, 0.0)),
      heater_(heater)
{
}

void ControlBangBang::on_reading(double read_time, double temperature, double target)
{
    // With target 200 and max_delta 2, heating starts at 198 and stops at 202; in between the
    // previous state stays.
    if (!heating_ && temperature <= target - max_delta_)
        heating_ = true;
    else if (heating_ && temperature >= target + max_delta_)
        heating_ = false;
    heater_.set_pwm(read_time, heating_ ? heater_max_power_ : 0.0);
}

bool ControlBangBang::check_busy(double, double smoothed_temperature, double target) const
{
    // Only a temperature below the band counts as busy; one above it does not.
    return smoothed_temperature < target - max_delta_;
}
