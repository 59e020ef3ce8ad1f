// A frequency meter on an MCU input pin (a fan's tachometer): owns a pulse
// counter and turns each pair of its reports into pulses per second. The
// count is 32 bits on the MCU: the difference of two counts is taken modulo
// 2^32, so a count that wraps between two reports still counts right.
//
// Threads: reports arrive on the link's dispatch thread; frequency() may be
// read from any thread.
#pragma once

#include "mcu/objects/dsp_counter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class PrinterPins;

class FrequencyCounter {
public:
    // `period` is the counter's poll time.
    FrequencyCounter(PrinterPins& pins, const std::string& pin_description, double sample_time, double period,
                     const std::string& section, const std::string& option);
    FrequencyCounter(const FrequencyCounter&) = delete;
    FrequencyCounter& operator=(const FrequencyCounter&) = delete;

    // The counter's callback: one report.
    void on_count_report(double time, uint32_t count, double count_time);
    // The last measured frequency in Hz; 0 until two reports were seen.
    double frequency() const { return frequency_.load(); }
    // Called with (time, frequency) after every measurement; none unless set.
    void set_callback(std::function<void(double time, double frequency)> callback) { callback_ = std::move(callback); }
    DSP_counter& counter() { return *counter_; }

private:
    double last_time_ = 0.0;
    uint32_t last_count_ = 0;
    std::atomic<double> frequency_{0.0};
    std::unique_ptr<DSP_counter> counter_;
    std::function<void(double, double)> callback_;
};
