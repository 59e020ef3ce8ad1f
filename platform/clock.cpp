#include "platform/clock.h"

uint64_t utils_timespec_ms(int64_t seconds, long nanoseconds)
{
    return static_cast<uint64_t>(seconds) * 1000ULL + static_cast<uint64_t>(nanoseconds) / 1000000ULL;
}

uint64_t utils_get_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return utils_timespec_ms(now.tv_sec, now.tv_nsec);
}

uint64_t qm_time_monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return utils_timespec_ms(ts.tv_sec, ts.tv_nsec);
}
