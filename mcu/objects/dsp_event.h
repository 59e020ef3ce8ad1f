// The trigger-sync object of an endstop on its MCU: once triggered it stops
// every stepper attached to it at once. The MCU enforces a deadline on it and
// reports its state ("77") while armed; the host can ask it to trigger
// ("57"). It adds its MCU to the endstop's trigger dispatcher while the
// configuration is built, and sets the tool head's drip-stop flag when the
// MCU reports the trigger. Every run-time command goes on its own command
// queue, so they reach the MCU in the order sent.
#pragma once

#include "mcu/parse_result.h"

#include <atomic>
#include <cstdint>
#include <vector>

class DSP_motor;
class MCU;
struct commandqueue;
struct trdispatch;
struct trdispatch_entry;

class DSP_event {
public:
    // Reason codes of a trigger.
    static constexpr int REASON_ENDSTOP_HIT = 1;
    static constexpr int REASON_COMMS_TIMEOUT = 2;
    static constexpr int REASON_HOST_REQUEST = 3;
    static constexpr int REASON_PAST_END_TIME = 4;

    DSP_event(MCU& mcu, trdispatch* dispatcher);
    DSP_event(const DSP_event&) = delete;
    DSP_event& operator=(const DSP_event&) = delete;

    void emit_config(int phase);
    // Arms for one homing move from print_time on; the MCU gives up after
    // `timeout` seconds without the host extending the deadline.
    void arm(double print_time, double timeout);
    // "77" while armed (link dispatch thread).
    void on_state(const ParseResult& state);
    // Stops the object ("57" with reason 3), waits for its state, re-reads the
    // attached steppers' positions and returns the reason it triggered with.
    int disarm();

    // Only a stepper of the same MCU is attached; another is ignored.
    void attach_stepper(DSP_motor* stepper);
    std::vector<DSP_motor*> steppers() const { return steppers_; }
    MCU& get_mcu() const { return mcu_; }
    int get_oid() const { return oid_; }
    commandqueue* command_queue() const { return command_queue_; }
    // Null until configuration phase 1 ran (an MCU that kept its configuration).
    trdispatch_entry* dispatcher_entry() const { return entry_; }
    void set_home_end_clock(uint64_t clock) { home_end_clock_.store(clock); }
    uint64_t home_end_clock() const { return home_end_clock_.load(); }
    // True once the MCU reported, since the last arming, that the object has
    // triggered (for whatever reason).
    bool triggered() const { return triggered_.load(); }
    // The MCU clock of the report that the object triggered (the sample that
    // confirmed the switch); 0 while none came since the last arming.
    uint64_t trigger_clock() const { return trigger_clock_.load(); }

private:
    void send(const std::string& text, uint64_t required_clock = 0);

    MCU& mcu_;
    int oid_;
    std::atomic<uint64_t> home_end_clock_{0};
    std::atomic<bool> triggered_{false};
    std::atomic<uint64_t> trigger_clock_{0};
    commandqueue* command_queue_;
    trdispatch_entry* entry_ = nullptr;  // owned by the dispatcher
    trdispatch* dispatcher_;
    std::vector<DSP_motor*> steppers_;
};
