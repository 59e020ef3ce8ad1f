// The firmware's motion: steppers, trigger-sync objects and endstops.
//
// Steppers ("42" configure) take step commands "17" (interval, count, add):
// step k after the last step clock L is at L + k*interval + add*k(k-1)/2, in
// the direction of the last "60"; the machine's step track of the stepper's
// step pin keeps them by clock arithmetic (a stepper the machine does not
// know keeps a track of its own). "25" resets the step clock (32-bit, as the
// MCU counts), "22" is answered by "75" with the signed step count (one up
// per step with the direction pin high). A step command whose first step's
// clock has passed is "timer too close", more step commands waiting for their
// first step than the move queue has slots is a full move queue, and a reset
// while steps remain to be done is refused; each shuts the firmware down.
//
// Trigger-sync objects ("03") are armed by "30" (start clock, report ticks,
// reason of an expiry), given a deadline by "10", steppers by "14" and asked
// to trigger by "57". While armed they report "77" (can trigger, reason,
// clock) every report interval; on a trigger they stop every attached stepper
// at that clock (its later steps dropped, and step commands dropped until its
// next "25") and report "77" at once.
//
// Endstops ("19" configure) are armed by "13": from the start clock the pin
// is read every rest interval; a reading at the triggering value is checked
// again every sample interval, and the given count of matching readings in
// a row triggers the trigger-sync object with the endstop's reason. An
// all-zero "13" disarms. "08" is answered by "76" (armed, next clock, pin
// level now).
//
// A stepper whose driver has an enable output (its section's "enable_pin")
// loses every step it makes while that output is off: the machine counts
// such steps, and the first one shuts the firmware down. Steps are checked a
// little behind the clock now, once the outputs due by then have been set.
//
// The work is timed by clocks, not by when it is noticed: before each
// command and at each tick every sample, report and deadline up to the clock
// now is run in clock order.
#pragma once

#include "sim/firmware_module.h"
#include "sim/machine/stepper_track.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MotionModule : public FirmwareModule {
public:
    explicit MotionModule(int move_slots = 1024, double step_grace = 0.0)
        : move_slots_(move_slots), step_grace_(step_grace) {}

    void add_commands(FirmwareCommandTable& table) override;
    void on_new_configuration(FirmwareContext& firmware) override;
    void on_shutdown(FirmwareContext& firmware) override;
    void on_tick(FirmwareContext& firmware) override;
    std::string summary() const override;

    // The step track of a stepper object; null for an unknown object id.
    StepperTrack* track(int oid);
    uint64_t dropped_step_commands() const { return dropped_; }
    uint64_t late_step_commands() const { return late_; }

    // Ticks of step history kept behind the clock now, so that work timed up
    // to a tick late (samples, reports) sees the positions of its clock.
    static constexpr uint64_t FOLD_MARGIN = 1ull << 28;
    // Seconds behind now up to which steps are checked against their driver's enable output.
    static constexpr double DRIVER_CHECK_DELAY = 0.1;

private:
    struct Stepper {
        std::string step_pin;
        StepperTrack own;               // when the machine drives nothing with the pin
        StepperTrack* track = nullptr;
        int wiring = 1;                 // -1: the direction pin is wired inverted
        bool reset_pending = true;      // the next "17" counts from reset_clock
        uint32_t reset_clock = 0;
        bool stopped = false;           // by a trigger: "17" dropped until "25"
    };
    struct TriggerSync {
        bool can_trigger = false;
        uint8_t reason = 0;
        uint32_t report_ticks = 0;
        uint64_t report_clock = 0;
        uint8_t expire_reason = 0;
        uint64_t expire_clock = 0;      // 0: no deadline
        std::vector<int> steppers;
    };
    struct Endstop {
        std::string pin;
        bool armed = false;
        bool confirming = false;        // a matching reading is being checked again
        uint64_t next_clock = 0;
        uint32_t sample_ticks = 0;
        uint32_t rest_ticks = 0;
        uint8_t sample_count = 0;
        uint8_t matched = 0;
        uint8_t pin_value = 0;
        uint8_t trsync = 0;
        uint8_t reason = 0;
    };

    void configure_stepper(const ParseResult& message, FirmwareContext& firmware);
    void queue_steps(const ParseResult& message, FirmwareContext& firmware);
    void arm_trsync(const ParseResult& message, FirmwareContext& firmware);
    void arm_endstop(const ParseResult& message, FirmwareContext& firmware);
    void trigger_request(const ParseResult& message, FirmwareContext& firmware);
    // Runs every sample, report and deadline due up to `clock`, in clock order.
    // With a step grace, a sample whose positions a late step command could
    // still change waits (see sample_final); `steps_complete` says the host
    // has sent every step of the move (it asked the object to trigger).
    void advance(FirmwareContext& firmware, uint64_t clock, bool steps_complete = false);
    // Whether the steppers an endstop stops have their positions at `at`
    // settled: each has a step queued at or after it, or a step command for
    // it would now be later than the grace allows.
    bool sample_final(const Endstop& endstop, uint64_t at, uint64_t clock, double clock_freq) const;
    void sample(FirmwareContext& firmware, Endstop& endstop, uint64_t clock);
    void trigger(FirmwareContext& firmware, int oid, TriggerSync& sync, uint8_t reason, uint64_t clock);
    void report_state(FirmwareContext& firmware, int oid, const TriggerSync& sync, uint64_t clock);
    int pin_level(FirmwareContext& firmware, const std::string& pin, uint64_t clock);
    void fault(FirmwareContext& firmware, uint16_t reason, const std::string& text);
    size_t waiting_step_commands(uint64_t clock) const;
    // The object `oid` of one kind, or null with the command counted as one
    // for an unknown object.
    template <typename Object>
    Object* find_object(std::map<int, Object>& objects, int oid)
    {
        auto found = objects.find(oid);
        if (found != objects.end())
            return &found->second;
        ++unknown_objects_;
        return nullptr;
    }

    int move_slots_;
    double step_grace_;  // seconds
    uint64_t late_ = 0;
    std::map<int, Stepper> steppers_;
    std::map<int, TriggerSync> trsyncs_;
    std::map<int, Endstop> endstops_;
    uint64_t step_commands_ = 0;
    uint64_t dropped_ = 0;
    uint64_t triggers_ = 0;
    uint64_t unknown_objects_ = 0;
};
