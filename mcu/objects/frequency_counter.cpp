/*
 * Turns pulse counter reports into a frequency, by dividing the growth of the count by the time
 * since the previous report.
 */
#include "mcu/objects/frequency_counter.h"

FrequencyCounter::FrequencyCounter(PrinterPins& pins, const std::string& pin_description, double sample_time,
                                   double period, const std::string& section, const std::string& option)
    : counter_(std::make_unique<DSP_counter>(pins, pin_description, sample_time, period, section, option))
{
    counter_->set_callback(
        [this](double time, uint32_t count, double count_time) { on_count_report(time, count, count_time); });
}

void FrequencyCounter::on_count_report(double time, uint32_t count, double count_time)
{
    // Zero marks that no report has come yet.
    if (last_time_ == 0.0) {
        last_time_ = time;  // the first report only starts the measurement
    } else {
        const double interval = count_time - last_time_;
        double measured = 0.0;
        if (interval > 0.0) {
            // The unsigned difference survives a wrap: from 4294967290 to 4 it is 10, and over 0.5
            // s that gives 20 Hz.
            measured = static_cast<uint32_t>(count - last_count_) / interval;
            last_time_ = count_time;
        } else {
            // Without a positive interval there is nothing to divide by, so 0 is reported.
            last_time_ = time;
        }
        frequency_.store(measured);
        if (callback_)
            callback_(time, measured);
    }
    last_count_ = count;
}
