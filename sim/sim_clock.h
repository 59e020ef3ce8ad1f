// The simulated MCU's clock: a 64-bit tick counter at the link's nominal
// frequency, driven by the raw monotonic clock (the host's time base, so the
// host sees the nominal rate exactly), starting at a chosen tick so tests can
// begin just below 2^32 and cross the wrap.
#pragma once

#include <cstdint>

class SimClock {
public:
    SimClock(double freq, double start_time, uint64_t start_ticks = 0)
        : freq_(freq), start_time_(start_time), start_ticks_(start_ticks)
    {
    }

    double freq() const { return freq_; }
    // The counter at host time `now` (never below the start tick).
    uint64_t ticks_at(double now) const;
    // The 64-bit clock nearest the counter at `now` whose low 32 bits are
    // `clock32` (a distance of exactly 2^31 counts as ahead).
    uint64_t extend_clock32(uint32_t clock32, double now) const;
    // The host time at which the counter reads `ticks`.
    double time_at(uint64_t ticks) const;

private:
    double freq_;
    double start_time_;
    uint64_t start_ticks_;
};
