// The firmware's outputs: digital outputs ("21" configure, "62" set now, "63"
// queue a level at a clock), software PWM on them ("43" sets the cycle, then
// "63" carries the on-time in ticks), hardware PWM ("90" configure, "91"
// queue a value of the PWM full scale), and pins set once without an object
// ("06" digital, "89" hardware PWM).
//
// Queued values take effect at their clock, or at once when their clock has
// passed on arrival (counted as late). Each value is driven into the machine
// and recorded in the output timeline. The maximum hold time: a value other
// than the output's shutdown value that is not followed by a new one within
// the hold time shuts the firmware down (and is reported); in the shutdown
// state every output drops to its shutdown value. Commands for an object the
// configuration never made are counted and ignored.
#pragma once

#include "sim/firmware_module.h"
#include "sim/output_timeline.h"

#include <cstdint>
#include <deque>
#include <map>

class OutputModule : public FirmwareModule {
public:
    // `grace`: seconds a value may arrive after its clock and still take
    // effect at that clock (as step commands may; see FirmwareOptions).
    explicit OutputModule(double grace = 0.0) : grace_(grace) {}

    void add_commands(FirmwareCommandTable& table) override;
    void on_new_configuration(FirmwareContext& firmware) override;
    void on_shutdown(FirmwareContext& firmware) override;
    void on_tick(FirmwareContext& firmware) override;
    std::string summary() const override;

    OutputTimeline& timeline() { return timeline_; }
    uint64_t late_commands() const { return late_; }
    uint64_t unknown_objects() const { return unknown_objects_; }

private:
    struct Queued {
        uint64_t clock;
        double value;
        bool late;  // its clock had passed when it arrived
    };
    struct Output {
        std::string pin;
        uint32_t cycle_ticks = 0;    // software PWM cycle; 0: a plain digital level
        double value = 0.0;          // pin level now (fraction of the cycle high)
        double shutdown_value = 0.0;
        uint64_t max_hold_ticks = 0; // 0: no hold limit
        uint64_t hold_deadline = 0;  // 0: the value may stay
        std::deque<Queued> queue;    // in arrival order
    };

    Output* find(const ParseResult& message, FirmwareContext& firmware);
    void configure(uint8_t oid, const std::string& pin, double start, double shutdown, uint64_t max_hold,
                   FirmwareContext& firmware);
    void queue(Output& output, int oid, uint64_t clock, double value, FirmwareContext& firmware);
    void apply(Output& output, int oid, uint64_t clock, double value, bool late, FirmwareContext& firmware);
    // Shuts down when the output's value outlived its hold time before `clock`.
    bool hold_expired(const Output& output, uint64_t clock, FirmwareContext& firmware);

    std::map<int, Output> outputs_;
    double grace_;
    OutputTimeline timeline_;
    uint64_t late_ = 0;
    uint64_t unknown_objects_ = 0;
};
