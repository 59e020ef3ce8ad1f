/*
 * Configures a pulse counter on the MCU and passes its reports on as print times and a count. The
 * constructor resolves the pin and finds the MCU from it, then registers emit_config. That
 * callback adds the commands and the report handler, and on_counter_state keeps the last count
 * before calling the owner. The callback holds a pointer to the object, so the object must stay
 * alive as long as the MCU may call it.
 */
#include "mcu/objects/dsp_counter.h"

#include "mcu/mcu.h"
#include "mcu/objects/pin_mcu.h"
#include "mcu/objects/pin_registry.h"

namespace {

uint32_t param_or_zero(const ParseResult& report, const char* name)
{
    // Looking the name up with find keeps a missing parameter from throwing on the dispatch
    // thread.
    auto found = report.int_params.find(name);
    return found == report.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

} // namespace

DSP_counter::DSP_counter(PrinterPins& pins, const std::string& pin_description, double sample_time,
                         double poll_time, const std::string& section, const std::string& option)
    : poll_time_(poll_time), sample_time_(sample_time)
{
    // The "true" allows a pull on the pin, which is passed on as pull_up in the configuration
    // command.
    const PinParams& params = pins.resolve(pin_description, false, true, "", section, option);
    mcu_ = &pin_mcu(params, section, option);
    oid_ = mcu_->new_object_id();
    pin_name_ = params.pin;
    pull_ = params.pull;
    mcu_->add_config_callback([this](int phase) { emit_config(phase); });
}

void DSP_counter::emit_config(int phase)
{
    // Each command once: the configuration in phase 1, the query (which
    // starts the counting at its first clock) with the restart commands.
    const std::string id = std::to_string(oid_);
    if (phase & MCU::PHASE_CONFIG) {
        mcu_->add_setup_command("config_counter id=" + id + " pin=" + pin_name_ + " pull_up=" + std::to_string(pull_));
        mcu_->set_response_handler([this](const ParseResult& report) { on_counter_state(report); }, "counter_state",
                                   oid_);
    }
    if (phase & MCU::PHASE_RESTART) {
        const uint64_t first_clock = mcu_->first_query_clock(oid_);
        // Kept in a member because on_counter_state needs the same interval to date its reports.
        poll_ticks_ = mcu_->duration_to_ticks(poll_time_);
        const uint64_t sample_ticks = mcu_->duration_to_ticks(sample_time_);
        mcu_->add_setup_command("query_counter id=" + id + " clock=" + std::to_string(first_clock) +
                                    " poll_ticks=" + std::to_string(poll_ticks_) +
                                    " sample_ticks=" + std::to_string(sample_ticks),
                                true);
    }
}

void DSP_counter::on_counter_state(const ParseResult& report)
{
    const uint64_t next_clock = mcu_->extend_clock32(param_or_zero(report, "next_clock"));
    // next_clock is the poll after this report, so one poll interval is taken off: 9000 with 1000
    // ticks gives 8000. When next_clock is smaller than the interval, clock 0 is used, as the
    // unsigned difference would wrap to a huge value.
    const double time = mcu_->print_time_at_clock(next_clock >= poll_ticks_ ? next_clock - poll_ticks_ : 0);
    // The count has a clock of its own, so its time is converted separately and may differ from
    // the time of the report.
    const double count_time = mcu_->print_time_at_clock(mcu_->extend_clock32(param_or_zero(report, "count_clock")));
    const uint32_t count = param_or_zero(report, "count");
    last_count_ = count;
    if (callback_)
        callback_(time, count, count_time);
}
