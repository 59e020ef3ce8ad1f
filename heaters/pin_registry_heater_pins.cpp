/*
 * Heaters and their sensors reach the MCU through the two adapters made here. A factory method
 * looks up the pin registry, has it create a PWM or ADC object for the described pin, and wraps
 * that object in an adapter which owns it. Duty values then flow from the heater to the MCU, and
 * samples flow back through the callback given to the ADC adapter.
 */
#include "heaters/pin_registry_heater_pins.h"

#include "host/config_error.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_adc.h"
#include "mcu/objects/dsp_pwm.h"
#include "mcu/objects/pin_registry.h"

#include <utility>

namespace {

// Heaters run software PWM: their cycle times are far longer than any
// hardware PWM period, and the MCU's max-hold rule guards them either way.
class DspHeaterPwm : public HeaterPwmOutput {
public:
    explicit DspHeaterPwm(std::unique_ptr<DSP_pwm> pwm) : pwm_(std::move(pwm)) {}

    // The false selects software PWM, so a heater has no way to ask for hardware PWM through this
    // interface.
    void set_cycle(double cycle_time) override { pwm_->set_cycle(cycle_time, false); }
    void set_max_hold(double seconds) override { pwm_->set_max_hold(seconds); }
    void queue_duty(double print_time, double value, double cycle_time) override
    {
        pwm_->queue_duty(print_time, value, cycle_time);
    }
    double print_time_at_host_time(double host_time) const override
    {
        return pwm_->get_mcu().print_time_at_host_time(host_time);
    }
    // The answer concerns the MCU that holds this heater's pin, which need not be the one that
    // holds its sensor.
    bool mcu_answering() const override { return pwm_->get_mcu().answering(); }

private:
    std::unique_ptr<DSP_pwm> pwm_;
};

class DspSensorAdc : public SensorAdcInput {
public:
    explicit DspSensorAdc(std::unique_ptr<DSP_adc> adc) : adc_(std::move(adc)) {}

    void set_callback(double report_time, Callback callback) override
    {
        adc_->set_callback(report_time, std::move(callback));
    }
    void set_sampling(double sample_time, int sample_count, int range_check_count, double lower,
                      double upper) override
    {
        // The argument order differs between the two interfaces: the range check count comes third
        // here but last in DSP_adc. Numbers convert silently between int and double, so a mix-up
        // would still compile and set wrong limits.
        adc_->set_sampling(sample_time, sample_count, lower, upper, range_check_count);
    }

private:
    std::unique_ptr<DSP_adc> adc_;
};

}  // namespace

// Without a pin registry (a host built without MCU support) a heater section
// cannot be driven: the start stops with the option to blame rather than
// running a heater that does nothing.
std::unique_ptr<HeaterPwmOutput> PinRegistryHeaterPins::make_pwm(const std::string& section,
                                                                 const std::string& option,
                                                                 const std::string& description)
{
    PrinterPins* pins = find_pins(printer_);
    if (pins == nullptr)
        throw ConfigError(section, option,
                          config_error_text(section, option,
                                            "'" + description + "' cannot drive a heater: no PWM output"));
    // The type name and the cast belong together: "pwm" must yield a DSP_pwm, since static_cast
    // checks nothing at run time. Ownership passes to the unique_ptr before the adapter is made.
    std::unique_ptr<DSP_pwm> pwm(static_cast<DSP_pwm*>(pins->create_pin("pwm", description, section, option)));
    return std::make_unique<DspHeaterPwm>(std::move(pwm));
}

std::unique_ptr<SensorAdcInput> PinRegistryHeaterPins::make_adc(const std::string& section,
                                                                const std::string& option,
                                                                const std::string& description)
{
    // The same rule as for the PWM output holds here: without a registry the start stops, as a
    // heater without a sensor could not be controlled.
    PrinterPins* pins = find_pins(printer_);
    if (pins == nullptr)
        throw ConfigError(section, option,
                          config_error_text(section, option,
                                            "'" + description + "' cannot read a sensor: no ADC input"));
    // Here the pair is "adc" and DSP_adc, again without a check at run time.
    std::unique_ptr<DSP_adc> adc(static_cast<DSP_adc*>(pins->create_pin("adc", description, section, option)));
    return std::make_unique<DspSensorAdc>(std::move(adc));
}
