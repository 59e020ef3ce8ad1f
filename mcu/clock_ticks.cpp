#include "mcu/clock_ticks.h"

#include <cfloat>
#include <cmath>
#include <limits>

uint64_t ticks_toward_zero(double ticks)
{
    if (std::isnan(ticks))
        return 0;  // no estimate yet (a frequency of 0): no clock to give
    // A huge or infinite print time would make the cast below undefined: it
    // saturates at the ends of the signed 64-bit range instead.
    const double limit = 9223372036854775808.0;  // 2^63
    if (ticks >= limit)
        return static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (ticks <= -limit)
        return static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
    double nearest = std::round(ticks);
    // Division and multiplication each round once; four units in the last
    // place cover both with room to spare and stay far below a tick.
    if (std::fabs(ticks - nearest) <= std::fabs(ticks) * 4 * DBL_EPSILON)
        ticks = nearest;
    return static_cast<uint64_t>(static_cast<int64_t>(std::trunc(ticks)));
}
