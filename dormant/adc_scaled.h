// Analog inputs measured against two reference inputs of the same MCU:
// "vref" (the top of the range) and "vssa" (its bottom), sampled all the
// time and smoothed over "smooth_time". A scaled input reports each raw
// reading as the fraction of the way from the smoothed vssa to the smoothed
// vref. While the two smoothed references are equal (both 0 before their
// first reports) there is no range to scale by: a scaled input reports
// nothing then.
//
// Threads: the readings arrive on the MCU link's dispatch thread, the
// references and the scaled inputs of one module one after another on one
// link; the pairs are kept under a lock so that other threads read whole ones.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DSP_adc;
class MCU;
class Printer;

// A (time, value) pair smoothed by a new reading: the value moves toward the
// reading by the share of the smoothing time that passed (all the way once
// a whole smoothing time or more passed).
std::pair<double, double> adc_scaled_smoothed(std::pair<double, double> last, double read_time, double value,
                                              double inverse_smooth_time);

class PrinterADCScaled;

class DSP_scaled_adc {
public:
    using Callback = std::function<void(double read_time, double scaled)>;

    DSP_scaled_adc(PrinterADCScaled& owner, DSP_adc* raw, std::string name);
    DSP_scaled_adc(const DSP_scaled_adc&) = delete;
    DSP_scaled_adc& operator=(const DSP_scaled_adc&) = delete;

    void set_callback(double report_time, Callback callback);
    // The raw input's report: scaled against the references, kept and passed on.
    void on_raw_reading(double read_time, double value);
    // The last (scaled value, time); (0, 0) before the first.
    std::pair<double, double> last_reading() const;
    const std::string& name() const { return name_; }
    DSP_adc* raw() const { return raw_; }

private:
    PrinterADCScaled& owner_;
    DSP_adc* raw_;
    std::string name_;
    Callback callback_;
    mutable std::mutex lock_;
    std::pair<double, double> last_{0.0, 0.0};
};

class PrinterADCScaled {
public:
    static constexpr double REFERENCE_REPORT_TIME = 0.3;
    static constexpr double SAMPLE_TIME = 0.001;
    static constexpr int SAMPLE_COUNT = 8;
    static constexpr int RANGE_CHECK_COUNT = 4;

    // Without a printer: the smoothing time alone (for the arithmetic).
    PrinterADCScaled(const std::string& name, double smooth_time);
    // Reads the section, makes both reference inputs and registers them
    // with the ADC query as "<name>:vref" and "<name>:vssa".
    PrinterADCScaled(Printer& printer, const std::string& section);
    ~PrinterADCScaled();
    PrinterADCScaled(const PrinterADCScaled&) = delete;
    PrinterADCScaled& operator=(const PrinterADCScaled&) = delete;

    void on_vref_reading(double read_time, double value);
    void on_vssa_reading(double read_time, double value);
    // The value's share of the range between the references; false (and
    // nothing set) while their difference is 0.
    bool scale(double value, double* scaled) const;
    std::pair<double, double> vref() const;
    std::pair<double, double> vssa() const;

    // A scaled input on the MCU of vref for the pin (pin type "adc"),
    // registered with the ADC query as "<name>:<pin>". The module owns it.
    DSP_scaled_adc* make_scaled_input(const std::string& pin_type, const std::string& pin);
    // A scaled input over a raw input the caller made (tests).
    DSP_scaled_adc* add_scaled_input(DSP_adc* raw, const std::string& pin);

    const std::string& name() const { return name_; }

private:
    DSP_adc* add_reference_input(const std::string& kind, void (PrinterADCScaled::*handler)(double, double));

    Printer* printer_ = nullptr;
    std::string name_;
    double inverse_smooth_time_ = 0.5;
    mutable std::mutex lock_;
    std::pair<double, double> vref_{0.0, 0.0};
    std::pair<double, double> vssa_{0.0, 0.0};
    DSP_adc* vref_input_ = nullptr;
    DSP_adc* vssa_input_ = nullptr;
    MCU* mcu_ = nullptr;
    std::vector<std::unique_ptr<DSP_adc>> own_inputs_;
    std::vector<std::unique_ptr<DSP_scaled_adc>> scaled_;
};
