// The fan pins of the running printer: the pin registry's PWM output and
// frequency counter behind the fans' narrow interfaces.
#pragma once

#include "heaters/fan_io.h"

class Printer;

class PinRegistryFanPins : public FanPins {
public:
    explicit PinRegistryFanPins(Printer& printer) : printer_(printer) {}

    std::unique_ptr<FanPwmOutput> make_pwm(const std::string& section, const std::string& option,
                                           const std::string& description) override;
    std::unique_ptr<FanTachometer> make_tachometer(const std::string& section, const std::string& option,
                                                   const std::string& description, double sample_time,
                                                   double poll_interval) override;

private:
    Printer& printer_;
};
