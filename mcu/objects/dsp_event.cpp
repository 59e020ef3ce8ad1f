/*
 * Runs the trigger object through one homing move after another. emit_config creates it on the MCU
 * and enters it with the dispatcher; arm then resets the state, sets the deadline and ties the
 * steppers to it. While it is armed, on_state runs on the dispatch thread and passes the result to
 * the host thread through atomics. disarm ends the move and fetches the reason. Steppers must be
 * attached before arm, which sends a command for each of them.
 */
#include "mcu/objects/dsp_event.h"

#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/link/trdispatch.h"
#include "mcu/mcu.h"
#include "mcu/mcu_protocol_error.h"
#include "mcu/objects/dsp_motor.h"
#include "platform/log.h"

namespace {

uint32_t format_id(MCU& mcu, const char* format)
{
    return static_cast<uint32_t>(mcu.link().dictionary().format_ids().at(format));
}

}  // namespace

DSP_event::DSP_event(MCU& mcu, trdispatch* dispatcher)
    : mcu_(mcu), oid_(mcu.new_object_id()), command_queue_(mcu.new_command_queue()), dispatcher_(dispatcher)
{
    mcu_.add_config_callback([this](int phase) { emit_config(phase); });
}

void DSP_event::emit_config(int phase)
{
    if (phase & MCU::PHASE_CONFIG) {
        mcu_.add_setup_command("03 id=" + std::to_string(oid_));
        // The dispatcher is given message ids, not texts, so the three formats are looked up in
        // this MCU's dictionary.
        uint32_t timeout_id = format_id(mcu_, "10 id=%c 2=%u");
        uint32_t trigger_id = format_id(mcu_, "57 id=%c 2=%c");
        uint32_t state_id = format_id(mcu_, "77 id=%c 2=%c 3=%c 4=%u");
        // The test for an existing entry keeps a repeated configuration from adding this MCU to
        // the dispatcher twice.
        if (entry_ == nullptr && dispatcher_ != nullptr && mcu_.link().link_queue() != nullptr)
            entry_ = trdispatch_add_mcu(dispatcher_, mcu_.link().link_queue(), command_queue_,
                                        static_cast<uint32_t>(oid_), timeout_id, trigger_id, state_id);
    }
    // The same command that arm sends, here with start clock, report interval and reason all 0.
    if (phase & MCU::PHASE_INITIAL)
        mcu_.add_setup_command("30 id=" + std::to_string(oid_) + " 2=0 3=0 4=0", false, true);
}

void DSP_event::send(const std::string& text, uint64_t required_clock)
{
    mcu_.link().send(text, 0, required_clock, command_queue_);
}

void DSP_event::arm(double print_time, double timeout)
{
    // The state of the last move is cleared before the handler is registered and anything is sent,
    // so a new report cannot be wiped out. This also clears the end clock, so set_home_end_clock
    // has to be called after arm.
    home_end_clock_.store(0);
    triggered_.store(false);
    trigger_clock_.store(0);
    uint64_t start_clock = mcu_.clock_at_print_time(print_time);
    uint64_t expire_ticks = mcu_.duration_to_ticks(timeout);
    uint64_t expire_clock = start_clock + expire_ticks;
    // Reports come several times within one timeout, leaving time to extend the deadline. A
    // timeout of 0.25 s gives a report every 0.1 s and a minimum extension of 0.08 s.
    uint64_t report_ticks = mcu_.duration_to_ticks(timeout * 0.4);
    uint64_t min_extend_ticks = mcu_.duration_to_ticks(timeout * 0.4 * 0.8);
    // Without an entry (the MCU kept its configuration) the deadline is not
    // extended: the move ends at the timeout at the latest.
    if (entry_ != nullptr)
        trdispatch_set_mcu_times(entry_, start_clock, expire_clock, expire_ticks, min_extend_ticks);
    mcu_.set_response_handler([this](const ParseResult& state) { on_state(state); }, "77", oid_);

    const std::string oid = std::to_string(oid_);
    // Clocks go out as their low 32 bits; on_state widens the reported ones again with
    // extend_clock32.
    send("30 id=" + oid + " 2=" + std::to_string(static_cast<uint32_t>(start_clock)) + " 3=" +
             std::to_string(static_cast<uint32_t>(report_ticks)) + " 4=" + std::to_string(REASON_COMMS_TIMEOUT),
         start_clock);
    // These follow the arming command on the same queue, so the object is already armed when a
    // stepper is tied to it.
    for (DSP_motor* stepper : steppers_)
        send("14 id=" + std::to_string(stepper->get_oid()) + " 2=" + oid, start_clock);
    send("10 id=" + oid + " 2=" + std::to_string(static_cast<uint32_t>(expire_clock)), expire_clock);
}

void DSP_event::on_state(const ParseResult& state)
{
    // On the dispatch thread: a malformed report must not throw here; it is
    // the MCU's protocol error and stops the printer with the reason.
    auto can_trigger = state.int_params.find("2");
    auto clock = state.int_params.find("4");
    if (can_trigger == state.int_params.end() || (can_trigger->second != 0 && clock == state.int_params.end())) {
        std::string text = "MCU '" + mcu_.get_name() + "' protocol error: trigger-sync state \"77\" of object " +
                           std::to_string(oid_) + " lacks parameter \"" +
                           (can_trigger == state.int_params.end() ? "2" : "4") + "\"";
        LOG_ERROR("mcu", "%s\n", text.c_str());
        mcu_.printer().enter_shutdown_with_reason(text);
        return;
    }
    if (can_trigger->second != 0) {
        // While the object can still trigger, a report only serves to check the end of the move.
        // An end clock of 0 means that none is set or that the stop was already requested.
        uint64_t end_clock = home_end_clock_.load();
        if (end_clock == 0)
            return;
        uint64_t reported = mcu_.extend_clock32(static_cast<uint32_t>(clock->second));
        if (reported >= end_clock) {
            // Cleared before sending so that the request goes out once. With an end clock of
            // 10000, a report at 9000 does nothing, one at 10500 sends the request, and later ones
            // return above.
            home_end_clock_.store(0);
            send("57 id=" + std::to_string(oid_) + " 2=" + std::to_string(REASON_PAST_END_TIME));
        }
        return;
    }
    // Noted before the flag, which the host thread waits for.
    if (clock != state.int_params.end() && trigger_clock_.load() == 0)
        trigger_clock_.store(mcu_.extend_clock32(static_cast<uint32_t>(clock->second)));
    triggered_.store(true);
    ToolHeadInterface* toolhead = mcu_.printer().toolhead();
    if (toolhead != nullptr)
        toolhead->set_drip_stop(true);
}

int DSP_event::disarm()
{
    // The handler is removed first, so on_state does not also act on the state that is awaited
    // here.
    mcu_.link().remove_response_handler("77", oid_);
    ParseResult state = mcu_.link().send_and_wait(
        "57 id=" + std::to_string(oid_) + " 2=" + std::to_string(REASON_HOST_REQUEST), "77", command_queue_, oid_);
    // Asked after the reply, when the object has triggered and its steppers are stopped, so the
    // positions read are final.
    for (DSP_motor* stepper : steppers_)
        stepper->query_step_count(true);
    return required_int_param(state, "3", mcu_.get_name());
}

void DSP_event::attach_stepper(DSP_motor* stepper)
{
    // The command that ties a stepper to this object names both by object ids, which are valid on
    // one MCU only.
    if (&stepper->get_mcu() == &mcu_)
        steppers_.push_back(stepper);
}
