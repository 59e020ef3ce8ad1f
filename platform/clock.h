// The clocks of the process, in one place: the host's event time and the
// millisecond clocks of the platform layer and the log facility.
#pragma once

#include <cstdint>
#include <time.h>

// The host's event time: seconds of the raw monotonic clock (0 if it cannot be read).
inline double monotonic_seconds()
{
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0)
        return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CLOCK_MONOTONIC in milliseconds: the clock of every module period and timeout.
uint64_t qm_time_monotonic_ms(void);

// Milliseconds of CLOCK_MONOTONIC_RAW, in 64 bits (never wraps at 2^31 ms).
uint64_t utils_get_ms(void);
// The same arithmetic for a given clock reading.
uint64_t utils_timespec_ms(int64_t seconds, long nanoseconds);
