// The PID law ("pid"): gains from "pid_Kp", "pid_Ki", "pid_Kd" (in units of
// 1/255 of full power), the derivative smoothed over the heater's
// smooth_time, the integral bounded so that it alone cannot ask for more
// than full power.
#pragma once

#include "heaters/control.h"

#include <string>

class ConfigFile;
class Heater;

class ControlPID : public Control {
public:
    ControlPID(Heater& heater, const ConfigFile& config, const std::string& section);

    void on_reading(double read_time, double temperature, double target) override;
    bool check_busy(double eventtime, double smoothed_temperature, double target) const override;
    void load_config() override;
    void set_pid(double kp, double ki, double kd) override;

    double kp() const { return kp_; }
    double ki() const { return ki_; }
    double kd() const { return kd_; }
    double integral_bound() const { return integral_bound_; }
    double previous_integral() const { return prev_integral_; }
    double previous_derivative() const { return prev_derivative_; }

private:
    // The bound follows Ki, so that new gains keep the integral within full power.
    void set_gains(double kp, double ki, double kd);

    double heater_max_power_;
    std::string section_;
    const ConfigFile& config_;
    double kp_ = 0.0, ki_ = 0.0, kd_ = 0.0;
    double min_deriv_time_;
    double integral_bound_ = 0.0;
    double prev_temp_ = 25.0;
    double prev_time_ = 0.0;
    double prev_derivative_ = 0.0;
    double prev_integral_ = 0.0;
    Heater& heater_;
};
