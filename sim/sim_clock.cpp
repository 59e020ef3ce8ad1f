/*
 * Converts between host time and ticks, and widens 32-bit clocks to 64 bits.
 */
#include "sim/sim_clock.h"

uint64_t SimClock::ticks_at(double now) const
{
    double elapsed = (now - start_time_) * freq_;
    return start_ticks_ + (elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0);
}

uint64_t SimClock::extend_clock32(uint32_t clock32, double now) const
{
    uint64_t current = ticks_at(now);
    uint32_t ahead = clock32 - static_cast<uint32_t>(current);
    if (ahead <= 0x80000000u)
        return current + ahead;
    // At current 0x100000005, clock 0xFFFFFFF0 is 0xFFFFFFEB ahead, so it is taken as 0x15 behind.
    return current - (0x100000000ull - ahead);
}

double SimClock::time_at(uint64_t ticks) const
{
    return start_time_ + static_cast<double>(static_cast<int64_t>(ticks - start_ticks_)) / freq_;
}
