/*
 * Simulates analog inputs kept in a map by object id. The command handlers only fill in an input's
 * settings; the work happens in on_tick, which takes each sampling input through the report
 * intervals that have passed and leaves the reading, reporting and range check to
 * sample_and_report. An input has to be configured before it can be started, and a new
 * configuration forgets them all.
 */
#include "sim/adc_module.h"

#include <cstdio>

namespace {

// A missing parameter counts as 0, so a start without "8" has no range check and one without "4"
// or "5" leaves the input quiet.
uint32_t param(const ParseResult& message, const char* name)
{
    auto found = message.int_params.find(name);
    return found == message.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

}  // namespace

void AdcModule::add_commands(FirmwareCommandTable& table)
{
    table["51"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       Input& input = inputs_[static_cast<int>(param(message, "id"))];
                       // Configuring an id again wipes its old schedule and limits, so it stays
                       // quiet until the next "24".
                       input = Input();
                       input.pin = firmware.pin_name(param(message, "2"));
                   },
                   false};
    table["24"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                       auto found = inputs_.find(static_cast<int>(param(message, "id")));
                       if (found == inputs_.end()) {
                           ++unknown_objects_;  // never configured: nothing to sample
                           return;
                       }
                       Input& input = found->second;
                       // The message carries 32 bits of the clock, while the schedule is kept in
                       // 64 so that comparisons with the current clock do not wrap.
                       input.next_clock = firmware.extend_clock32(param(message, "2"));
                       input.sample_ticks = param(message, "3");
                       input.sample_count = static_cast<uint8_t>(param(message, "4"));
                       input.rest_ticks = param(message, "5");
                       input.min_sum = static_cast<uint16_t>(param(message, "6"));
                       input.max_sum = static_cast<uint16_t>(param(message, "7"));
                       input.range_check_count = static_cast<uint8_t>(param(message, "8"));
                       input.invalid = 0;
                       // No samples or no interval: the input stays quiet.
                       input.sampling = input.sample_count != 0 && input.rest_ticks != 0;
                   },
                   false};
}

// Makes one report and moves the schedule on by one interval. False means it has just shut the
// firmware down and the caller must stop.
bool AdcModule::sample_and_report(int oid, Input& input, FirmwareContext& firmware)
{
    uint64_t start = input.next_clock;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < input.sample_count; ++i) {
        uint16_t sample = 0;  // a pin wired to nothing reads 0
        // From start 1000 with 100 ticks between samples, four samples are read at 1000, 1100,
        // 1200 and 1300.
        firmware.machine().adc_sample(firmware.chip(), input.pin,
                                      firmware.time_at(start + static_cast<uint64_t>(i) * input.sample_ticks),
                                      &sample);
        sum += sample;
    }
    // The sum is held to 16 bits, the width of the limits it is compared with.
    if (sum > 0xFFFF)
        sum = 0xFFFF;
    input.next_clock = start + input.rest_ticks;
    ++reports_;
    // Only the low 32 bits of the clock are sent, so the value wraps.
    firmware.report("78 id=" + std::to_string(oid) + " 2=" + std::to_string(static_cast<uint32_t>(input.next_clock)) +
                    " 3=" + std::to_string(sum));
    if (input.range_check_count == 0)
        return true;
    if (sum >= input.min_sum && sum <= input.max_sum) {
        input.invalid = 0;
        return true;
    }
    // With a count of 3 the first two bad reports pass and the third shuts down; a good one in
    // between starts the count again.
    if (++input.invalid < input.range_check_count)
        return true;
    if (!firmware.is_shutdown())
        std::fprintf(stderr, "mcu-sim: shutdown (reason %u): analog input %s read %u, outside %u..%u, %u times in a row\n",
                     static_cast<unsigned>(SIM_SHUTDOWN_ADC_RANGE), input.pin.c_str(), static_cast<unsigned>(sum),
                     static_cast<unsigned>(input.min_sum), static_cast<unsigned>(input.max_sum),
                     static_cast<unsigned>(input.invalid));
    firmware.enter_shutdown(SIM_SHUTDOWN_ADC_RANGE, true);
    return false;
}

void AdcModule::on_tick(FirmwareContext& firmware)
{
    if (firmware.is_shutdown())
        return;
    uint64_t now = firmware.clock();
    for (auto& entry : inputs_) {
        Input& input = entry.second;
        if (!input.sampling)
            continue;
        for (int i = 0; i < CATCH_UP; ++i) {
            // A report is due one sample spacing after its last sample: for the four samples from
            // 1000, at 1400. All its samples then lie in the past.
            uint64_t done = input.next_clock + static_cast<uint64_t>(input.sample_count) * input.sample_ticks;
            if (done > now)
                break;
            // A muted sensor skips its reports but keeps its schedule, so
            // reports resume at their interval once it speaks again.
            if (firmware.machine().sensor_muted(firmware.chip(), input.pin)) {
                input.next_clock += input.rest_ticks;
                continue;
            }
            // The shutdown holds for the whole firmware, so the remaining inputs are not visited
            // either.
            if (!sample_and_report(entry.first, input, firmware))
                return;
        }
    }
}

void AdcModule::on_new_configuration(FirmwareContext& firmware)
{
    (void)firmware;
    // The report and unknown-query counters are left alone, so the summary covers all
    // configurations.
    inputs_.clear();
}

std::string AdcModule::summary() const
{
    return std::to_string(reports_) + " analog reports, " + std::to_string(unknown_objects_) +
           " queries of unknown inputs";
}
