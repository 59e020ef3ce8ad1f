/*
 * Computes a heater's duty from the temperature error, its integral and the smoothed slope of the
 * temperature. Gains come from the configuration or from set_pid, and both ways go through
 * set_gains, which also renews the integral's bound. Each on_reading call builds on the time,
 * temperature, slope and integral left by the one before.
 */
#include "heaters/control_pid.h"

#include "heaters/heater.h"
#include "host/config_error.h"
#include "host/config_file.h"

#include <cmath>
#include <limits>

namespace {
constexpr double PID_SCALE = 255.0;
}

ControlPID::ControlPID(Heater& heater, const ConfigFile& config, const std::string& section)
    : heater_max_power_(heater.max_power()),
      section_(section),
      config_(config),
      min_deriv_time_(heater.smooth_time()),
      heater_(heater)
{
    load_config();
}

void ControlPID::load_config()
{
    // Missing gains would read as next to nothing: a heater that never heats.
    for (const char* option : {"pid_Kp", "pid_Ki", "pid_Kd"})
        if (ConfigFile::trim(config_.read_string(section_, option, "")).empty())
            throw ConfigError(section_, option, config_error_text(section_, option, "must be given with control: pid"));
    set_gains(config_.read_float(section_, "pid_Kp", DBL_MIN), config_.read_float(section_, "pid_Ki", DBL_MIN),
              config_.read_float(section_, "pid_Kd", DBL_MIN));
}

void ControlPID::set_pid(double kp, double ki, double kd)
{
    set_gains(kp, ki, kd);
}

// With full power 1.0, a Ki of 2.55 is stored as 0.01 and bounds the integral at 100, where its
// share of the output is exactly full power.
void ControlPID::set_gains(double kp, double ki, double kd)
{
    kp_ = kp / PID_SCALE;
    ki_ = ki / PID_SCALE;
    kd_ = kd / PID_SCALE;
    // With no integral gain the integral has no effect, so it needs no bound.
    integral_bound_ = ki_ != 0.0 ? heater_max_power_ / ki_ : std::numeric_limits<double>::infinity();
}

void ControlPID::on_reading(double read_time, double temperature, double target)
{
    double dt = read_time - prev_time_;
    double dT = temperature - prev_temp_;
    double derivative;
    // Closer readings are blended with the previous slope, so sensor noise over a short interval
    // is not magnified. With a smoothing time of 1 s, a previous slope of 2 and a rise of 0.3
    // after 0.3 s, the result is 2 * 0.7 + 0.3 = 1.7.
    if (dt >= min_deriv_time_)
        derivative = dT / dt;
    else
        derivative = (prev_derivative_ * (min_deriv_time_ - dt) + dT) / min_deriv_time_;
    double error = target - temperature;
    double integral = prev_integral_ + error * dt;
    if (integral >= integral_bound_)
        integral = integral_bound_;
    if (integral <= 0.0)
        integral = 0.0;
    // The derivative follows the temperature and not the error, so a changed target causes no
    // spike by itself.
    double output = kp_ * error - kd_ * derivative;
    if (ki_ != 0.0)
        output += ki_ * integral;
    // An output within the limits passes through unchanged, which lets the exact comparison at the
    // end detect limiting.
    double bounded = output < heater_max_power_ ? output : heater_max_power_;
    if (bounded <= 0.0)
        bounded = 0.0;
    // Without a target the heater gets zero, but the history below is still updated, so the next
    // slope starts from this reading.
    heater_.set_pwm(read_time, target > 0.0 ? bounded : 0.0);
    prev_temp_ = temperature;
    prev_time_ = read_time;
    prev_derivative_ = derivative;
    // Only an output that was not limited may grow the integral (no wind-up).
    if (output == bounded)
        prev_integral_ = integral;
}

bool ControlPID::check_busy(double, double smoothed_temperature, double target) const
{
    // Being too hot by more than 3 degrees counts as busy too.
    return std::abs(target - smoothed_temperature) > 3.0;
}
