/*
 * Rescales analog readings to the span between two measured references, so that a shift in the
 * references does not show up as a change in the sensor. PrinterADCScaled smooths the vref and
 * vssa readings as they arrive. Each DSP_scaled_adc passes its raw readings through the owner's
 * scale, stores the result and hands it to its callback. The two classes guard their state with
 * their own mutexes, and neither is held while a callback runs.
 */
#include "dormant/adc_scaled.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_adc.h"
#include "mcu/objects/pin_registry.h"
#include "mcu/objects/query_adc.h"

#include <algorithm>
#include <cfloat>

// Moves the old value towards the new one by the share of the smoothing time that has passed. With
// a time of 2 s (inverse 0.5), going from 0.50 at 10.0 s to a reading of 0.60 at 10.5 s gives a
// factor of 0.25 and a result of 0.525. After 2 s or more the factor is capped at 1 and the
// reading replaces the old value.
std::pair<double, double> adc_scaled_smoothed(std::pair<double, double> last, double read_time, double value,
                                              double inverse_smooth_time)
{
    double factor = std::min((read_time - last.first) * inverse_smooth_time, 1.0);
    return {read_time, last.second + (value - last.second) * factor};
}

DSP_scaled_adc::DSP_scaled_adc(PrinterADCScaled& owner, DSP_adc* raw, std::string name)
    : owner_(owner), raw_(raw), name_(std::move(name))
{
}

void DSP_scaled_adc::set_callback(double report_time, Callback callback)
{
    // Stored before the raw input is hooked up, so the first reading already finds it. Without a
    // raw input only the callback is kept.
    callback_ = std::move(callback);
    if (raw_ != nullptr)
        raw_->set_callback(report_time, [this](double read_time, double value, double) {
            on_raw_reading(read_time, value);
        });
}

void DSP_scaled_adc::on_raw_reading(double read_time, double value)
{
    double scaled = 0.0;
    // Without a usable reference span the reading is dropped: the last value stays and the
    // callback is not called.
    if (!owner_.scale(value, &scaled))
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The order here is value, then time, the reverse of the reference pairs, which hold the
        // time first.
        last_ = {scaled, read_time};
    }
    // Called after the lock is released, so a callback may ask for last_reading without
    // deadlocking.
    if (callback_)
        callback_(read_time, scaled);
}

std::pair<double, double> DSP_scaled_adc::last_reading() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return last_;
}

PrinterADCScaled::PrinterADCScaled(const std::string& name, double smooth_time)
    : name_(name), inverse_smooth_time_(1.0 / smooth_time)
{
}

PrinterADCScaled::PrinterADCScaled(Printer& printer, const std::string& section) : printer_(&printer), name_(section)
{
    vref_input_ = add_reference_input("vref", &PrinterADCScaled::on_vref_reading);
    vssa_input_ = add_reference_input("vssa", &PrinterADCScaled::on_vssa_reading);
    inverse_smooth_time_ =
        1.0 / printer.configfile()->read_float(section, "smooth_time", 2.0, DBL_MIN, DBL_MAX, 0.0);
    // Scaled inputs are later created on the MCU of the vref pin.
    mcu_ = &vref_input_->get_mcu();
}

PrinterADCScaled::~PrinterADCScaled() = default;

// Creates one reference pin, takes ownership of it and routes its readings to the given member
// function, so vref and vssa share this code.
DSP_adc* PrinterADCScaled::add_reference_input(const std::string& kind,
                                               void (PrinterADCScaled::*handler)(double, double))
{
    const std::string option = kind + "_pin";
    auto* input = static_cast<DSP_adc*>(
        find_pins(*printer_)->create_pin("adc", printer_->configfile()->read_string(name_, option, ""), name_, option));
    own_inputs_.emplace_back(input);
    input->set_callback(REFERENCE_REPORT_TIME,
                        [this, handler](double read_time, double value, double) { (this->*handler)(read_time, value); });
    input->set_sampling(SAMPLE_TIME, SAMPLE_COUNT, 0.0, 1.0, RANGE_CHECK_COUNT);
    if (QueryADC* query = find_query_adc(*printer_))
        query->add_input(name_ + ":" + kind, input);
    return input;
}

void PrinterADCScaled::on_vref_reading(double read_time, double value)
{
    std::lock_guard<std::mutex> guard(lock_);
    vref_ = adc_scaled_smoothed(vref_, read_time, value, inverse_smooth_time_);
}

void PrinterADCScaled::on_vssa_reading(double read_time, double value)
{
    std::lock_guard<std::mutex> guard(lock_);
    vssa_ = adc_scaled_smoothed(vssa_, read_time, value, inverse_smooth_time_);
}

bool PrinterADCScaled::scale(double value, double* scaled) const
{
    std::lock_guard<std::mutex> guard(lock_);
    // With vref at 0.98 and vssa at 0.02, a reading of 0.50 becomes 0.48 / 0.96 = 0.5. The result
    // is not clamped, so a reading above vref gives more than 1. Equal references return false and
    // leave the output untouched.
    double range = vref_.second - vssa_.second;
    if (range == 0.0)
        return false;
    *scaled = (value - vssa_.second) / range;
    return true;
}

std::pair<double, double> PrinterADCScaled::vref() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return vref_;
}

std::pair<double, double> PrinterADCScaled::vssa() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return vssa_;
}

DSP_scaled_adc* PrinterADCScaled::make_scaled_input(const std::string& pin_type, const std::string& pin)
{
    // Refused before the pin is resolved, so a wrong type registers nothing.
    if (pin_type != "adc")
        throw ConfigError(name_, "", "a scaled input of " + name_ + " must be an analog input, not " + pin_type);
    // Checked and registered like any pin; made on the references' MCU.
    const PinParams& params = find_pins(*printer_)->resolve(pin, false, false, "", name_, "scaled input");
    own_inputs_.push_back(std::make_unique<DSP_adc>(*mcu_, params));
    // The raw pointer stays valid when the list grows, because the list holds owning pointers and
    // not the inputs themselves.
    DSP_scaled_adc* input = add_scaled_input(own_inputs_.back().get(), params.pin);
    if (QueryADC* query = find_query_adc(*printer_))
        query->add_input(input->name(), input->raw());
    return input;
}

DSP_scaled_adc* PrinterADCScaled::add_scaled_input(DSP_adc* raw, const std::string& pin)
{
    scaled_.push_back(std::make_unique<DSP_scaled_adc>(*this, raw, name_ + ":" + pin));
    return scaled_.back().get();
}
