// A temperature sensor as a heater sees it: the heater gives it its range and
// its reading callback; each report of the MCU then arrives as a temperature.
#pragma once

#include <functional>

class TemperatureSensors {
public:
    using Callback = std::function<void(double read_time, double temperature, double raw)>;

    virtual ~TemperatureSensors() = default;
    // Replaces any earlier callback.
    virtual void set_callback(Callback callback) = 0;
    // The temperatures (degrees Celsius) outside which a reading is a fault.
    virtual void set_range(double min_temp, double max_temp) = 0;
    // One ADC report: value is the sum as a fraction of full scale.
    virtual void on_adc_sample(double read_time, double value, double raw) = 0;
    virtual double report_interval() const = 0;
};
