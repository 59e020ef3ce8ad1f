// The relay law ("watermark"): full power from target - max_delta until
// target + max_delta, then off.
#pragma once

#include "heaters/control.h"

#include <string>

class ConfigFile;
class Heater;

class ControlBangBang : public Control {
public:
    ControlBangBang(Heater& heater, const ConfigFile& config, const std::string& section);

    // Sets the output on each reading, even when the relay state stays the same.
    void on_reading(double read_time, double temperature, double target) override;
    bool check_busy(double eventtime, double smoothed_temperature, double target) const override;
    // Does nothing: max_delta is read once, in the constructor.
    void load_config() override {}
    void set_pid(double, double, double) override {}

    double max_delta() const { return max_delta_; }
    bool heating() const { return heating_; }

private:
    double heater_max_power_;
    // Half the width of the dead band, in degrees.
    double max_delta_;
    // Remembered between readings, because inside the band the temperature alone does not decide
    // the output.
    bool heating_ = false;
    // Not owned; the heater must outlive this law.
    Heater& heater_;
};
