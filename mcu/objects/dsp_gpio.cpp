/*
 * Configures an output pin and then queues timed level changes for it. Logical levels are turned
 * into pin levels before they are stored or sent, so emit_config uses the stored ones as they are.
 * A static pin gets one setup command and no object id, which is why queue_level refuses it.
 */
#include "mcu/objects/dsp_gpio.h"

#include "mcu/mcu.h"

// Both levels start as logical off, which is 1 on an inverted pin. They are initialised from
// invert_, so that member must stay declared before them.
DSP_gpio::DSP_gpio(MCU& mcu, const PinParams& params)
    : mcu_(mcu), pin_name_(params.pin), invert_(params.invert ? 1 : 0), start_level_(invert_),
      shutdown_level_(invert_)
{
    pin_ = mcu_.link().dictionary().pin_number(params.pin);
    mcu_.add_config_callback([this](int phase) { emit_config(phase); });
    queue_ = mcu_.new_command_queue();
}

void DSP_gpio::set_initial_values(int start, int shutdown, bool is_static)
{
    // Any non-zero level counts as 1 before the XOR: start 5 on an inverted pin gives 1 ^ 1 = 0.
    start_level_ = invert_ ^ (start != 0 ? 1 : 0);
    shutdown_level_ = invert_ ^ (shutdown != 0 ? 1 : 0);
    static_ = is_static;
}

void DSP_gpio::emit_config(int phase)
{
    if (static_) {
        if (phase & MCU::PHASE_CONFIG)
            mcu_.add_setup_command("06 1=" + std::to_string(pin_) + " 2=" + std::to_string(start_level_));
        return;
    }
    if (phase & MCU::PHASE_CONFIG) {
        mcu_.reserve_move_slot();
        oid_ = mcu_.new_object_id();
        configured_ = true;
        mcu_.add_setup_command("21 id=" + std::to_string(oid_) + " 2=" + std::to_string(pin_) +
                               " 3=" + std::to_string(start_level_) + " 4=" + std::to_string(shutdown_level_) +
                               " 5=" + std::to_string(mcu_.duration_to_ticks(max_hold_)));
    }
    if (phase & MCU::PHASE_INITIAL)
        mcu_.add_setup_command("62 id=" + std::to_string(oid_) + " 2=" + std::to_string(start_level_), false, true);
}

void DSP_gpio::queue_level(bool value, double print_time)
{
    // Without its own object id the command would set whatever object has id 0.
    if (static_ || !configured_)
        throw McuCommandError("digital output " + pin_name_ + " on MCU '" + mcu_.get_name() + "' " +
                              (static_ ? "is static: it is only set at configuration"
                                       : "is not configured yet: its level cannot be set"));
    // The previous change's clock is passed as the minimum clock and this one's as the required
    // clock, so a level is not sent before the one ahead of it is due.
    uint64_t clock = mcu_.clock_at_print_time(print_time);
    int level = invert_ ^ (value ? 1 : 0);
    mcu_.link().send("63 id=" + std::to_string(oid_) + " 2=" + std::to_string(clock) + " 3=" + std::to_string(level),
                     last_clock_, clock, queue_);
    last_clock_ = clock;
}
