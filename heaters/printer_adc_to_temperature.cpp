/*
 * Raw ADC samples come in through a callback set in the constructor, are converted to a
 * temperature and passed on to the one callback registered by the user of the sensor.
 */
#include "heaters/printer_adc_to_temperature.h"

#include <algorithm>

PrinterADCtoTemperature::PrinterADCtoTemperature(const std::string& section, std::unique_ptr<Thermistor> converter,
                                                 HeaterPins& pins, const std::string& sensor_pin)
    : converter_(std::move(converter))
{
    adc_ = pins.make_adc(section, "sensor_pin", sensor_pin);
    // Through the interface, so that a derived sensor's conversion is the one called.
    adc_->set_callback(REPORT_TIME, [this](double read_time, double value, double raw) {
        on_adc_sample(read_time, value, raw);
    });
}

void PrinterADCtoTemperature::set_callback(Callback callback)
{
    callback_ = std::move(callback);
}

void PrinterADCtoTemperature::set_range(double min_temp, double max_temp)
{
    // Either end can give the larger ADC value, depending on the converter, so the two are sorted:
    // results of 0.98 and 0.05 set the range 0.05 to 0.98.
    double a = converter_->adc_from_temp(min_temp);
    double b = converter_->adc_from_temp(max_temp);
    adc_->set_sampling(SAMPLE_TIME, SAMPLE_COUNT, RANGE_CHECK_COUNT, std::min(a, b), std::max(a, b));
}

void PrinterADCtoTemperature::on_adc_sample(double read_time, double value, double raw)
{
    double temperature = converter_->temp_from_adc(value);
    // Samples that arrive before a callback is set are dropped. A read time of 10.000 is passed on
    // as 10.008.
    if (callback_)
        callback_(read_time + READ_TIME_OFFSET, temperature, raw);
}
