// A pulse counter on an MCU input pin: the MCU polls the pin every poll time,
// counts its pulses and reports the running count every sample time
// ("counter_state"). The object configures that and hands each report, with
// its print times, to its callback.
//
// Threads: construction and configuration on the printer host thread;
// on_counter_state and the callback on the link's dispatch thread.
#pragma once

#include "mcu/parse_result.h"

#include <cstdint>
#include <functional>
#include <string>

class MCU;
class PrinterPins;

class DSP_counter {
public:
    // (time of the report, running count, print time the count was taken)
    using Callback = std::function<void(double time, uint32_t count, double count_time)>;

    // The pin may carry a pull ("^" or "~"), not "!"; section and option name
    // it in configuration errors.
    DSP_counter(PrinterPins& pins, const std::string& pin_description, double sample_time, double poll_time,
                const std::string& section, const std::string& option);
    DSP_counter(const DSP_counter&) = delete;
    DSP_counter& operator=(const DSP_counter&) = delete;

    // The configuration callback (phase as bit mask).
    void emit_config(int phase);
    // Handler of "counter_state" for the object id; a missing parameter reads as 0.
    void on_counter_state(const ParseResult& report);
    void set_callback(Callback callback) { callback_ = std::move(callback); }

    int oid() const { return oid_; }
    MCU& get_mcu() { return *mcu_; }
    uint64_t poll_ticks() const { return poll_ticks_; }
    uint32_t last_count() const { return last_count_; }

private:
    MCU* mcu_;
    int oid_ = 0;
    std::string pin_name_;
    int pull_ = 0;
    double poll_time_;
    double sample_time_;
    uint64_t poll_ticks_ = 0;
    uint32_t last_count_ = 0;
    Callback callback_;
};
