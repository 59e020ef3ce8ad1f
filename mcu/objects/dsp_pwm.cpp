/*
 * Drives a PWM output pin either with the MCU's PWM hardware or with software timing, and turns
 * duties from 0 to 1 into the integers the MCU commands take. The cycle and the initial values
 * have to be set before the configuration callback runs, which sends them and assigns the object
 * id. Afterwards queue_duty schedules changes, except on static pins, which are set once at
 * configuration. last_clock_ links the commands: each is sent with its predecessor's clock as the
 * earliest one. Inversion is applied on the host, so the values sent describe the pin itself.
 */
#include "mcu/objects/dsp_pwm.h"

#include "host/config_error.h"
#include "platform/clock.h"
#include "mcu/ring/transport.h"
#include "mcu/mcu.h"
#include "mcu/objects/transport_constants.h"

#include <cmath>

namespace {

// NaN fails both comparisons and would reach the integer conversion, which is undefined for it, so
// it is caught first. Callers invert before clamping, so NaN ends as 1.0 at the pin whatever the
// inversion.
double clamp_unit(double value)
{
    if (std::isnan(value))
        return 1.0;
    return value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
}

std::string number(uint64_t value)
{
    return std::to_string(value);
}

// The integer part of a non-negative value (what the MCU's fields take).
uint64_t truncated(double value)
{
    // Callers that want the nearest integer add 0.5 first: 127.5 alone gives 127, with 0.5 added
    // 128.
    return value <= 0.0 ? 0 : static_cast<uint64_t>(value);
}

// A software PWM pin starts and shuts down at a level, not a duty: values
// from one half up are on.
int level_of(double value)
{
    return value >= 0.5 ? 1 : 0;
}

} // namespace

// Until set_initial_values is called, both values rest at the pin's off level, which is 1 for an
// inverted pin.
DSP_pwm::DSP_pwm(MCU& mcu, const PinParams& params)
    : mcu_(mcu), invert_(params.invert ? 1 : 0), start_value_(invert_), shutdown_value_(invert_),
      pin_name_(params.pin), section_(params.section)
{
    pin_ = mcu_.link().dictionary().pin_number(params.pin);
    mcu_.add_config_callback([this](int phase) { emit_config(phase); });
    queue_ = mcu_.new_command_queue();
}

void DSP_pwm::set_cycle(double cycle_time, bool hardware)
{
    if (hardware) {
        const double full_scale = mcu_transport_constants(mcu_).pwm_clock_freq;
        // Tests the largest value queue_duty can send, full duty rounded to the nearest integer: a
        // scale of 65535.4 still fits, 65535.5 would become 65536. The throw comes before the
        // members are set, so the previous settings survive it.
        if (std::floor(full_scale + 0.5) > HARDWARE_VALUE_MAX)
            throw ConfigError(section_, "hardware_pwm",
                              config_error_text(section_, "hardware_pwm",
                                                "asks for hardware PWM on pin " + pin_name_ + " of MCU '" +
                                                    mcu_.get_name() + "', whose PWM full scale " +
                                                    number(truncated(full_scale)) +
                                                    " does not fit the 16-bit duty values (at most 65535); "
                                                    "use software PWM"));
    }
    cycle_time_ = cycle_time;
    hardware_ = hardware;
}

void DSP_pwm::set_initial_values(bool is_static, double start, double shutdown)
{
    // The stored values are already those of the pin, so emit_config must not invert them again: a
    // start of 0.2 on an inverted pin is kept as 0.8.
    if (invert_) {
        start = 1.0 - start;
        shutdown = 1.0 - shutdown;
    }
    start_value_ = clamp_unit(start);
    shutdown_value_ = clamp_unit(shutdown);
    static_ = is_static;
}

void DSP_pwm::emit_config(int phase)
{
    // The first duty command may go out 0.2 s after the configuration.
    last_clock_ = mcu_.clock_at_print_time(mcu_.print_time_at_host_time(monotonic_seconds()) + 0.2);
    const uint64_t cycle_ticks = mcu_.duration_to_ticks(cycle_time_);
    if (hardware_) {
        scale_ = mcu_transport_constants(mcu_).pwm_clock_freq;
        const uint64_t start = truncated(start_value_ * scale_);
        // A static pin gets no object id or move slot, and configured_ stays false.
        if (static_) {
            if (phase & MCU::PHASE_CONFIG)
                mcu_.add_setup_command("89 1=" + std::to_string(pin_) + " 2=" + number(cycle_ticks) +
                                       " 3=" + number(start));
            return;
        }
        if (phase & MCU::PHASE_CONFIG) {
            mcu_.reserve_move_slot();
            oid_ = mcu_.new_object_id();
            configured_ = true;
            mcu_.add_setup_command("90 id=" + std::to_string(oid_) + " 2=" + std::to_string(pin_) +
                                   " 3=" + number(cycle_ticks) + " 4=" + number(start) +
                                   " 5=" + number(truncated(shutdown_value_ * scale_)) +
                                   " 6=" + number(mcu_.duration_to_ticks(max_hold_)));
        }
        // Uses the object id assigned in the configuration phase, so that phase has to come in
        // this call or an earlier one.
        if (phase & MCU::PHASE_RESTART)
            mcu_.add_setup_command("91 id=" + std::to_string(oid_) + " 2=" + number(last_clock_) +
                                       " 3=" + number(truncated(start_value_ * scale_ + 0.5)),
                                   true);
        return;
    }
    if (static_) {
        if (phase & MCU::PHASE_CONFIG)
            mcu_.add_setup_command("06 1=" + std::to_string(pin_) + " 2=" + std::to_string(level_of(start_value_)));
        return;
    }
    if (phase & MCU::PHASE_CONFIG) {
        mcu_.reserve_move_slot();
        oid_ = mcu_.new_object_id();
        configured_ = true;
        mcu_.add_setup_command("21 id=" + std::to_string(oid_) + " 2=" + std::to_string(pin_) +
                               " 3=" + std::to_string(level_of(start_value_)) +
                               " 4=" + std::to_string(level_of(shutdown_value_)) +
                               " 5=" + number(mcu_.duration_to_ticks(max_hold_)));
        mcu_.add_setup_command("43 id=" + std::to_string(oid_) + " 2=" + number(cycle_ticks));
    }
    if (phase & MCU::PHASE_RESTART) {
        // Remembers the cycle the "43" above configured, so that queue_duty sends another only
        // when the cycle changes.
        last_cycle_ticks_ = cycle_ticks;
        mcu_.add_setup_command("63 id=" + std::to_string(oid_) + " 2=" + number(last_clock_) +
                                   " 3=" + number(truncated(static_cast<double>(cycle_ticks) * start_value_ + 0.5)),
                               true);
    }
}

void DSP_pwm::queue_duty(double print_time, double value, double cycle_time)
{
    // Without this check the command would carry an object id that was never assigned.
    if (static_ || !configured_)
        throw McuCommandError("PWM output " + pin_name_ + " on MCU '" + mcu_.get_name() + "' " +
                              (static_ ? "is static: it is only set at configuration"
                                       : "is not configured yet: its duty cannot be set"));
    const uint64_t clock = mcu_.clock_at_print_time(print_time);
    // The previous command's clock becomes the lower bound for sending this one, so a new duty is
    // not sent ahead of the time its predecessor takes effect. The first call gets the clock from
    // emit_config.
    const uint64_t earliest = last_clock_;
    last_clock_ = clock;
    if (invert_)
        value = 1.0 - value;
    const std::string id = std::to_string(oid_);
    if (hardware_) {
        value = clamp_unit(value);
        mcu_.link().send("91 id=" + id + " 2=" + number(clock) + " 3=" + number(truncated(value * scale_ + 0.5)),
                         earliest, clock, queue_);
        return;
    }
    // A cycle time of zero selects the configured one. Hardware pins have returned by now and
    // ignore the argument.
    const uint64_t cycle_ticks = mcu_.duration_to_ticks(cycle_time > 1e-15 ? cycle_time : cycle_time_);
    // The new cycle must go ahead of the duty on the same queue, because the on-time below is
    // counted in ticks of that cycle: 160000 ticks at a duty of 0.25 give 40000.
    if (cycle_ticks != last_cycle_ticks_) {
        mcu_.link().send("43 id=" + id + " 2=" + number(cycle_ticks), earliest, clock, queue_);
        last_cycle_ticks_ = cycle_ticks;
    }
    value = clamp_unit(value);
    mcu_.link().send("63 id=" + id + " 2=" + number(clock) +
                         " 3=" + number(truncated(static_cast<double>(cycle_ticks) * value + 0.5)),
                     earliest, clock, queue_);
}
