/*
 * Reads the raw monotonic clock as whole milliseconds, dropping the fraction: 2 s and 1999999 ns
 * give 2001.
 */
#include "platform/utils.h"

#include <ctime>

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
