#include "heaters/pin_registry_heater_pins.h"

#include "host/config_error.h"

// The MCU's PWM and ADC pin objects are not part of this build yet: a heater
// section cannot be driven, and the start stops with the option to blame
// rather than running a heater that does nothing.
std::unique_ptr<HeaterPwmOutput> PinRegistryHeaterPins::make_pwm(const std::string& section,
                                                                 const std::string& option,
                                                                 const std::string& description)
{
    (void)printer_;
    throw ConfigError(section, option,
                      config_error_text(section, option, "'" + description + "' cannot drive a heater: no PWM output"));
}

std::unique_ptr<SensorAdcInput> PinRegistryHeaterPins::make_adc(const std::string& section,
                                                                const std::string& option,
                                                                const std::string& description)
{
    throw ConfigError(section, option,
                      config_error_text(section, option, "'" + description + "' cannot read a sensor: no ADC input"));
}
