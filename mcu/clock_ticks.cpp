#include "mcu/clock_ticks.h"

#include <cfloat>
#include <cmath>

uint64_t ticks_toward_zero(double ticks)
{
    if (!std::isfinite(ticks))
        return 0;  // no estimate yet (a frequency of 0): no clock to give
    double nearest = std::round(ticks);
    // Division and multiplication each round once; four units in the last
    // place cover both with room to spare and stay far below a tick.
    if (std::fabs(ticks - nearest) <= std::fabs(ticks) * 4 * DBL_EPSILON)
        ticks = nearest;
    return static_cast<uint64_t>(static_cast<int64_t>(std::trunc(ticks)));
}
