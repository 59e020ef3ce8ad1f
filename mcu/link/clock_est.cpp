/*
 * Converts between MCU clock and host time along a line through the reference point with slope
 * freq. Widening a 32-bit clock uses latest_clock instead, so the two references can move
 * independently.
 */
#include "mcu/link/clock_est.h"

uint64_t clock_est_extend_clock32(const clock_est* estimate, uint32_t clock32)
{
    // The signed difference handles wrapping both ways: latest 0x1FFFFFFF0 with low bits 0x10
    // differs by 0x20 and gives 0x200000010.
    int32_t difference = static_cast<int32_t>(clock32 - static_cast<uint32_t>(estimate->latest_clock));
    return estimate->latest_clock + static_cast<uint64_t>(static_cast<int64_t>(difference));
}

double clock_est_clock_to_time(const clock_est* estimate, uint64_t clock)
{
    // The signed cast lets a clock before the reference give an earlier time.
    return static_cast<double>(static_cast<int64_t>(clock - estimate->ref_clock)) / estimate->freq
           + estimate->ref_time;
}

uint64_t clock_est_time_to_clock(const clock_est* estimate, double time)
{
    double ticks = (time - estimate->ref_time) * estimate->freq + 0.5;
    // Times far outside the clock's range (NEVER among them) saturate.
    constexpr double limit = 9.2e18;
    int64_t whole = ticks >= limit ? static_cast<int64_t>(limit) : ticks <= -limit ? -static_cast<int64_t>(limit)
                                                                                     : static_cast<int64_t>(ticks);
    return static_cast<uint64_t>(whole) + estimate->ref_clock;
}

void clock_est_hold_back(clock_est* estimate, uint64_t clock, double time)
{
    if (!(time > 0))
        return;
    double line_then = static_cast<double>(static_cast<int64_t>(estimate->ref_clock))
                       + (time - estimate->ref_time) * estimate->freq;
    // Only the anchor moves; the slope stays.
    if (line_then > static_cast<double>(clock)) {
        estimate->ref_time = time;
        estimate->ref_clock = clock;
    }
}
