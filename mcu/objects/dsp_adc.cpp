/*
 * Sets up periodic sampling of an analog pin and turns the reported sums into values with print
 * times. The constructor only resolves the pin and registers emit_config, so set_sampling and
 * set_callback must come before the MCU is configured. emit_config then fixes the scale and the
 * report interval that on_reading uses for each report. The last value and time are shared between
 * threads under reading_lock_.
 */
#include "mcu/objects/dsp_adc.h"

#include "platform/log.h"
#include "mcu/ring/transport.h"
#include "mcu/mcu.h"
#include "mcu/objects/transport_constants.h"

#include <atomic>
#include <cmath>

namespace {

uint32_t clamp_sum(double sum)
{
    // The negated test also sends NaN to 0, which "sum <= 0.0" would let through.
    if (!(sum > 0.0))
        return 0;
    // The limit is applied before the cast, since converting a double that does not fit the
    // integer type is undefined.
    return sum >= 65535.0 ? 65535u : static_cast<uint32_t>(sum);
}

} // namespace

DSP_adc::DSP_adc(MCU& mcu, const PinParams& params) : mcu_(mcu)
{
    pin_ = mcu_.link().dictionary().pin_number(params.pin);
    mcu_.add_config_callback([this](int phase) { emit_config(phase); });
}

void DSP_adc::set_sampling(double sample_time, int sample_count, double min_value, double max_value,
                           int range_check_count)
{
    sample_time_ = sample_time;
    sample_count_ = sample_count;
    min_value_ = min_value;
    max_value_ = max_value;
    range_check_count_ = range_check_count;
}

void DSP_adc::set_callback(double report_time, Callback callback)
{
    report_time_ = report_time;
    callback_ = std::move(callback);
}

std::pair<double, double> DSP_adc::last_reading() const
{
    std::lock_guard<std::mutex> lock(reading_lock_);
    return {last_value_, last_time_};
}

std::pair<uint32_t, uint32_t> DSP_adc::range_sums(double full_scale, double min_value, double max_value)
{
    // Rounding outwards keeps a sum exactly at a limit inside the range. With a full scale of
    // 32760, the values 0.33 and 0.66 give 10810.8 and 21621.6, hence the sums 10810 and 21622.
    return {clamp_sum(std::trunc(full_scale * min_value)), clamp_sum(std::ceil(full_scale * max_value))};
}

void DSP_adc::emit_config(int phase)
{
    if (sample_count_ == 0)
        return;
    const double full_scale = sample_count_ * mcu_transport_constants(mcu_).adc_max;
    if (phase & MCU::PHASE_CONFIG) {
        oid_ = mcu_.new_object_id();
        mcu_.add_setup_command("51 id=" + std::to_string(oid_) + " 2=" + std::to_string(pin_));
        // The scale and the interval are set before the handler is registered, because on_reading
        // needs both.
        inv_full_scale_ = 1.0 / full_scale;
        report_ticks_ = mcu_.duration_to_ticks(report_time_);
        mcu_.set_response_handler([this](const ParseResult& report) { on_reading(report); }, "78", oid_);
    }
    if (phase & MCU::PHASE_RESTART) {
        const uint64_t first_clock = mcu_.first_query_clock(oid_);
        std::pair<uint32_t, uint32_t> sums = range_sums(full_scale, min_value_, max_value_);
        mcu_.add_setup_command("24 id=" + std::to_string(oid_) + " 2=" + std::to_string(first_clock) +
                                   " 3=" + std::to_string(mcu_.duration_to_ticks(sample_time_)) +
                                   " 4=" + std::to_string(sample_count_) + " 5=" + std::to_string(report_ticks_) +
                                   " 6=" + std::to_string(sums.first) + " 7=" + std::to_string(sums.second) +
                                   " 8=" + std::to_string(range_check_count_),
                               true);
    }
}

void DSP_adc::on_reading(const ParseResult& report)
{
    auto clock_param = report.int_params.find("2");
    auto sum_param = report.int_params.find("3");
    if (clock_param == report.int_params.end() || sum_param == report.int_params.end()) {
        // A report without its clock or sum says nothing; the link goes on.
        static std::atomic<bool> logged{false};
        // The flag is static, so one line is logged for the whole process, whichever object meets
        // the first bad report.
        if (!logged.exchange(true))
            LOG_ERROR("mcu", "ADC report of object %d on MCU '%s' lacks its clock or sum; dropped\n", oid_,
                      mcu_.get_name().c_str());
        return;
    }
    const double raw_sum = static_cast<double>(static_cast<uint32_t>(sum_param->second));
    const double value = raw_sum * inv_full_scale_;
    const uint64_t clock = mcu_.extend_clock32(static_cast<uint32_t>(clock_param->second));
    // The reported clock lies one report interval after the reading, so the interval is taken off:
    // clock 5000 with 3000 ticks gives 2000. A clock below the interval becomes 0 instead of
    // wrapping round as an unsigned number.
    const double read_time = mcu_.print_time_at_clock(clock >= report_ticks_ ? clock - report_ticks_ : 0);
    {
        std::lock_guard<std::mutex> lock(reading_lock_);
        last_value_ = value;
        last_time_ = read_time;
    }
    // Called after the lock is released, so the callback may itself call last_reading without a
    // deadlock.
    if (callback_)
        callback_(read_time, value, raw_sum);
}
