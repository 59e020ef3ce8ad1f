// An analog input pin of an MCU (pin type "adc"). The MCU samples the pin,
// sums a number of samples and reports each sum at a fixed interval; the
// object configures that sampling (with the MCU's range check), turns each
// report into a value 0..1 at a print time, keeps the last one and hands it
// to the owner's callback.
//
// Threads: set-up and configuration on the printer host thread; on_reading
// and the callback on the link's dispatch thread (the callback may send, but
// must not register handlers or wait for a reply on that link); last_reading
// from any thread, always a value with its own time.
#pragma once

#include "mcu/mcu_chip.h"
#include "mcu/parse_result.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

class MCU;

class DSP_adc {
public:
    using Callback = std::function<void(double read_time, double value, double raw_sum)>;

    DSP_adc(MCU& mcu, const PinParams& params);
    DSP_adc(const DSP_adc&) = delete;
    DSP_adc& operator=(const DSP_adc&) = delete;

    // Before the MCU is configured. A sample count of 0 leaves the input unconfigured.
    void set_sampling(double sample_time, int sample_count, double min_value, double max_value, int range_check_count);
    // Replaces the report time and the callback.
    void set_callback(double report_time, Callback callback);
    // The last value and its print time; (0, 0) before the first report.
    std::pair<double, double> last_reading() const;
    MCU& get_mcu() { return mcu_; }

    // The configuration callback (phase as bit mask).
    void emit_config(int phase);
    // Handler of "78" for the object id.
    void on_reading(const ParseResult& report);

    int oid() const { return oid_; }
    int pin() const { return pin_; }
    uint64_t report_ticks() const { return report_ticks_; }

    // The range of sums the MCU accepts for the value range min..max of a
    // report of `full_scale`: the minimum truncated, the maximum rounded up,
    // both within 0..65535.
    static std::pair<uint32_t, uint32_t> range_sums(double full_scale, double min_value, double max_value);

private:
    int pin_ = 0;
    MCU& mcu_;
    double min_value_ = 0.0;
    double max_value_ = 0.0;
    double sample_time_ = 0.0;
    double report_time_ = 0.0;
    int sample_count_ = 8;
    int range_check_count_ = 0;
    uint64_t report_ticks_ = 0;
    int oid_ = 0;
    double inv_full_scale_ = 0.0;
    Callback callback_;
    mutable std::mutex reading_lock_;  // the last value and time form one reading
    double last_value_ = 0.0;
    double last_time_ = 0.0;
};
