// The firmware's pulse counters: "config_counter" puts a counter on an input
// pin, "query_counter" starts it (first clock, ticks between polls, ticks
// between reports). From the first clock on the counter samples the pin at
// every poll and counts its rising edges; at the first poll at or after each
// report time it reports "counter_state" with the clock of the next poll, the
// running count (32 bits, wrapping) and the clock of the poll that saw the
// latest edge. The pin's signal is the machine's: a fan's tachometer gives a
// square wave at its pulse rate (pulses faster than half the poll rate are
// lost, as on a real chip); a pin wired to nothing never changes.
// In the shutdown state counters stop.
#pragma once

#include "sim/firmware_module.h"

#include <cstdint>
#include <map>

class CounterModule : public FirmwareModule {
public:
    void add_commands(FirmwareCommandTable& table) override;
    void on_new_configuration(FirmwareContext& firmware) override;
    void on_tick(FirmwareContext& firmware) override;
    std::string summary() const override;

    uint64_t reports() const { return reports_; }

private:
    struct Counter {
        std::string pin;
        bool running = false;
        uint64_t next_poll = 0;
        uint64_t next_report = 0;
        uint32_t poll_ticks = 0;
        uint32_t sample_ticks = 0;
        uint32_t count = 0;
        uint64_t count_clock = 0;
        double phase = 0.0;  // revolutions of the signal's square wave
        bool level = false;
    };

    // Polls handled at most in one tick, when the loop fell far behind.
    static constexpr int CATCH_UP = 100000;

    void poll(int oid, Counter& counter, FirmwareContext& firmware);

    std::map<int, Counter> counters_;
    uint64_t reports_ = 0;
    uint64_t unknown_objects_ = 0;
};
