// The MCU clock estimate that drives the link's transmit scheduling, supplied
// by clock synchronisation.
#pragma once

#include <cstdint>

struct clock_est {
    uint64_t latest_clock;
    uint64_t ref_clock;
    double ref_time;  // seconds, monotonic_seconds scale
    double freq;      // Hz; 0 until clock synchronisation has supplied one
};

// The 64-bit clock nearest the estimate's latest clock with these low 32 bits.
uint64_t clock_est_extend_clock32(const clock_est* estimate, uint32_t clock32);
double clock_est_clock_to_time(const clock_est* estimate, uint64_t clock);
uint64_t clock_est_time_to_clock(const clock_est* estimate, double time);
// Holds the line back so that it is nowhere ahead of `clock` at host time
// `time` (a clock the MCU is known to have reached by then): moved onto that
// point when it lies above it, kept as it is otherwise or when `time` is unknown (0).
void clock_est_hold_back(clock_est* estimate, uint64_t clock, double time);
