// The heater pins of the running printer: the pin registry's PWM and ADC
// objects behind the heaters' narrow interfaces.
#pragma once

#include "heaters/heater_io.h"

class Printer;

class PinRegistryHeaterPins : public HeaterPins {
public:
    explicit PinRegistryHeaterPins(Printer& printer) : printer_(printer) {}

    std::unique_ptr<HeaterPwmOutput> make_pwm(const std::string& section, const std::string& option,
                                              const std::string& description) override;
    std::unique_ptr<SensorAdcInput> make_adc(const std::string& section, const std::string& option,
                                             const std::string& description) override;

private:
    Printer& printer_;
};
