/*
 * Fans reach the MCU through two adapters made here. Each factory method first gets the pin
 * registry or stops with a ConfigError, then builds the MCU object and wraps it in an adapter that
 * owns it. The fan holds the adapter, so the MCU object lives exactly as long as the adapter does.
 */
#include "heaters/pin_registry_fan_pins.h"

#include "host/config_error.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_pwm.h"
#include "mcu/objects/frequency_counter.h"
#include "mcu/objects/pin_registry.h"

#include <utility>

namespace {

class DspFanPwm : public FanPwmOutput {
public:
    explicit DspFanPwm(std::unique_ptr<DSP_pwm> pwm) : pwm_(std::move(pwm)) {}

    void set_max_hold(double seconds) override { pwm_->set_max_hold(seconds); }
    void set_cycle(double cycle_time, bool hardware_pwm) override { pwm_->set_cycle(cycle_time, hardware_pwm); }
    void set_initial_values(bool is_static, double start, double shutdown) override
    {
        pwm_->set_initial_values(is_static, start, shutdown);
    }
    void queue_duty(double print_time, double value, double cycle_time) override
    {
        pwm_->queue_duty(print_time, value, cycle_time);
    }
    // The conversion goes through the MCU that holds this pin, so the result is a print time for
    // that MCU and belongs with queue_duty() on the same output.
    double print_time_at_host_time(double host_time) const override
    {
        return pwm_->get_mcu().print_time_at_host_time(host_time);
    }

private:
    std::unique_ptr<DSP_pwm> pwm_;
};

// It adds no calls of its own to the interface; its work is to keep the counter alive for as long
// as the fan holds the tachometer.
class CounterTachometer : public FanTachometer {
public:
    explicit CounterTachometer(std::unique_ptr<FrequencyCounter> counter) : counter_(std::move(counter)) {}

private:
    std::unique_ptr<FrequencyCounter> counter_;
};

// The section and option are passed in only for the error, so that the message names the setting
// that asked for the pin.
PrinterPins& registry(Printer& printer, const std::string& section, const std::string& option,
                      const std::string& description)
{
    if (find_pins(printer) == nullptr)
        throw ConfigError(section, option,
                          config_error_text(section, option, "'" + description + "' cannot be used: no MCU pins"));
    return *find_pins(printer);
}

}  // namespace

std::unique_ptr<FanPwmOutput> PinRegistryFanPins::make_pwm(const std::string& section, const std::string& option,
                                                           const std::string& description)
{
    PrinterPins& pins = registry(printer_, section, option, description);
    // The cast is unchecked: it relies on the registry returning a DSP_pwm for the type "pwm", so
    // the two must change together. The unique_ptr takes ownership at once.
    std::unique_ptr<DSP_pwm> pwm(static_cast<DSP_pwm*>(pins.create_pin("pwm", description, section, option)));
    return std::make_unique<DspFanPwm>(std::move(pwm));
}

std::unique_ptr<FanTachometer> PinRegistryFanPins::make_tachometer(const std::string& section,
                                                                   const std::string& option,
                                                                   const std::string& description,
                                                                   double sample_time, double poll_interval)
{
    PrinterPins& pins = registry(printer_, section, option, description);
    // Unlike the PWM output, the counter is not made by create_pin(): it is constructed directly
    // and handed the registry and the pin description.
    return std::make_unique<CounterTachometer>(
        std::make_unique<FrequencyCounter>(pins, description, sample_time, poll_interval, section, option));
}
