// An endstop pin on an MCU: configures the pin, arms the MCU's check of it for
// one homing or probing move and ends it again, and reads the pin's level
// for an endstop query. It owns its trigger-sync object (DSP_event, the next
// object id on the same MCU) and the trigger dispatcher that connects it
// across MCUs. The homing code drives a move with start_homing, the tool
// head's drip move (ended by the drip-stop flag the trigger sets) and
// finish_homing. Printer host thread, except the state handler.
#pragma once

#include "mcu/mcu_chip.h"
#include "mcu/objects/dsp_event.h"

#include <memory>
#include <vector>

class DSP_motor;
class MCU;
struct trdispatch;

class DSP_limit {
public:
    // Seconds the MCU may run on without a report from the host.
    static constexpr double TRIGGER_TIMEOUT = 0.25;
    // Print-time seconds after the end of a homing move that finish_homing
    // waits at most for the MCU to report the trigger-sync object triggered.
    static constexpr double END_REPORT_WAIT = 2.0;

    DSP_limit(MCU& mcu, const PinParams& pin);
    ~DSP_limit();
    DSP_limit(const DSP_limit&) = delete;
    DSP_limit& operator=(const DSP_limit&) = delete;

    void emit_config(int phase);
    void attach_stepper(DSP_motor* stepper);
    std::vector<DSP_motor*> steppers() const { return event_->steppers(); }
    MCU& get_mcu() const { return mcu_; }
    int get_oid() const { return oid_; }
    int pin() const { return pin_; }
    int invert() const { return invert_; }
    DSP_event& event() const { return *event_; }

    // Arms the endstop: the pin counts as triggered at `triggered` (the
    // description's inversion applied) after `sample_count` samples
    // `sample_time` apart, checked every `rest_time` from print_time on.
    void start_homing(int sample_count, int triggered, double print_time, double sample_time, double rest_time);
    // Ends the homing move at home_end_time; true when the endstop triggered.
    // Waits first until the MCU has run the move to its end (or the switch
    // stopped it): the drip move hands over while steps are still queued.
    bool finish_homing(double home_end_time);
    // The MCU clock of the first sample that found the switch closed in the
    // last homing move that its switch ended (the trigger confirms it some
    // samples later, while the steppers still step); 0 when the switch did
    // not end the last move.
    uint64_t contact_clock() const;
    // 1 when the switch reads triggered now ("08" answered by "76"), else 0.
    int read_state(double print_time);

private:
    void send(const std::string& text, uint64_t required_clock = 0);
    void wait_for_move_end(double home_end_time);

    std::unique_ptr<DSP_event> event_;
    std::vector<DSP_event*> trigger_syncs_;
    int oid_;
    MCU& mcu_;
    int pin_;
    int pull_;
    int invert_;
    trdispatch* dispatcher_;
    uint64_t sample_ticks_ = 0;
    int sample_count_ = 0;
    bool hit_ = false;
};
