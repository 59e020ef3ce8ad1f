// The host's event time: seconds of the raw monotonic clock (0 if it cannot be read).
#pragma once

#include <time.h>

inline double monotonic_seconds()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0)
        return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
