#include "mcu/objects/dsp_limit.h"

#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/link/trdispatch.h"
#include "mcu/mcu.h"
#include "mcu/mcu_protocol_error.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <chrono>
#include <thread>

DSP_limit::DSP_limit(MCU& mcu, const PinParams& pin)
    : oid_(mcu.new_object_id()), mcu_(mcu),
      pin_(mcu.link().dictionary().find_pin_number(pin.pin).value_or(0)), pull_(pin.pull), invert_(pin.invert),
      dispatcher_(trdispatch_alloc())
{
    mcu_.add_config_callback([this](int phase) { emit_config(phase); });
    event_ = std::make_unique<DSP_event>(mcu_, dispatcher_);
    trigger_syncs_.push_back(event_.get());
}

DSP_limit::~DSP_limit()
{
    trigger_syncs_.clear();
    event_.reset();
    trdispatch_free(dispatcher_);
}

void DSP_limit::emit_config(int phase)
{
    const std::string oid = std::to_string(oid_);
    if (phase & MCU::PHASE_CONFIG)
        mcu_.add_setup_command("19 id=" + oid + " 2=" + std::to_string(pin_) + " 3=" + std::to_string(pull_));
    if (phase & MCU::PHASE_INITIAL)
        mcu_.add_setup_command("13 id=" + oid + " 2=0 3=0 4=0 5=0 6=0 7=0 8=0", false, true);
}

void DSP_limit::attach_stepper(DSP_motor* stepper)
{
    event_->attach_stepper(stepper);
}

void DSP_limit::send(const std::string& text, uint64_t required_clock)
{
    mcu_.link().send(text, 0, required_clock, event_->command_queue());
}

void DSP_limit::start_homing(int sample_count, int triggered, double print_time, double sample_time,
                             double rest_time)
{
    uint64_t start_clock = mcu_.clock_at_print_time(print_time);
    uint64_t rest_ticks = mcu_.clock_at_print_time(print_time + rest_time) - start_clock;
    uint64_t sample_ticks = mcu_.duration_to_ticks(sample_time);
    int pin_value = (triggered ^ invert_) & 1;
    sample_ticks_ = sample_ticks;
    sample_count_ = sample_count;
    hit_ = false;
    event_->arm(print_time, TRIGGER_TIMEOUT);
    if (dispatcher_ != nullptr)
        trdispatch_begin(dispatcher_, DSP_event::REASON_HOST_REQUEST);
    send("13 id=" + std::to_string(oid_) + " 2=" + std::to_string(static_cast<uint32_t>(start_clock)) +
         " 3=" + std::to_string(static_cast<uint32_t>(sample_ticks)) + " 4=" + std::to_string(sample_count) +
         " 5=" + std::to_string(static_cast<uint32_t>(rest_ticks)) + " 6=" + std::to_string(pin_value) +
         " 7=" + std::to_string(event_->get_oid()) + " 8=" + std::to_string(DSP_event::REASON_ENDSTOP_HIT));
}

bool DSP_limit::finish_homing(double home_end_time)
{
    event_->set_home_end_clock(mcu_.clock_at_print_time(home_end_time));
    wait_for_move_end(home_end_time);
    send("13 id=" + std::to_string(oid_) + " 2=0 3=0 4=0 5=0 6=0 7=0 8=0");
    if (dispatcher_ != nullptr)
        trdispatch_end(dispatcher_);
    int reason = event_->disarm();
    // A host too busy to extend the MCU's deadline in time ends the move
    // early: the homing fails, and says why.
    if (reason == DSP_event::REASON_COMMS_TIMEOUT)
        LOG_ERROR("mcu", "MCU '%s': communication timeout during homing (endstop %d)\n", mcu_.get_name().c_str(),
                  oid_);
    ToolHeadInterface* toolhead = mcu_.printer().toolhead();
    if (toolhead != nullptr)
        toolhead->set_drip_stop(false);
    hit_ = reason == DSP_event::REASON_ENDSTOP_HIT;
    return hit_;
}

uint64_t DSP_limit::contact_clock() const
{
    uint64_t trigger = event_->trigger_clock();
    if (!hit_ || trigger == 0)
        return 0;
    // The trigger comes with the last of the samples that agreed; they were
    // taken sample_ticks apart.
    uint64_t confirming = sample_count_ > 1 ? static_cast<uint64_t>(sample_count_ - 1) * sample_ticks_ : 0;
    return trigger > confirming ? trigger - confirming : 0;
}

void DSP_limit::wait_for_move_end(double home_end_time)
{
    // The drip move returns once its last steps are sent, while the MCU still
    // has up to a few tenths of a second of them to run (more on a busy
    // host): stopping the object now would cut the move short of a switch
    // or bed it was about to reach. The object triggers by itself: at its
    // switch, at the end of the move (the state handler asks for it once a
    // report is past the end clock set above) or at its own deadline. The
    // bound only guards against a link that stopped reporting.
    const double give_up = home_end_time + END_REPORT_WAIT;
    while (!event_->triggered()) {
        if (mcu_.printer().shutdown_pending_or_entered())
            return;
        if (mcu_.print_time_at_host_time(monotonic_seconds()) > give_up)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int DSP_limit::read_state(double /*print_time*/)
{
    // The pin's level now, as the MCU reads it.
    ParseResult state = mcu_.link().send_and_wait("08 id=" + std::to_string(oid_), "76", event_->command_queue(), oid_);
    int level = required_int_param(state, "4", mcu_.get_name());
    return (level != 0 ? 1 : 0) ^ invert_;
}
