// A thermistor on an MCU ADC input: the sensor of every heater.
#pragma once

#include "heaters/heater_io.h"
#include "heaters/temperature_sensors.h"
#include "heaters/thermistor.h"

#include <memory>
#include <string>

class PrinterADCtoTemperature : public TemperatureSensors {
public:
    static constexpr double REPORT_TIME = 0.8;
    static constexpr double SAMPLE_TIME = 0.001;
    static constexpr int SAMPLE_COUNT = 8;
    static constexpr int RANGE_CHECK_COUNT = 4;
    // A report stands for the end of its burst of 8 samples.
    static constexpr double READ_TIME_OFFSET = 0.008;
    static constexpr double REPORT_INTERVAL = 0.3;

    // Reads "sensor_pin" of the section and has the pins make its ADC input.
    PrinterADCtoTemperature(const std::string& section, std::unique_ptr<Thermistor> converter,
                            HeaterPins& pins, const std::string& sensor_pin);

    void set_callback(Callback callback) override;
    void set_range(double min_temp, double max_temp) override;
    void on_adc_sample(double read_time, double value, double raw) override;
    double report_interval() const override { return REPORT_INTERVAL; }

    const Thermistor& converter() const { return *converter_; }

private:
    std::unique_ptr<SensorAdcInput> adc_;
    std::unique_ptr<Thermistor> converter_;
    Callback callback_;
};
