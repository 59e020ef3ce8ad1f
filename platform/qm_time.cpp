#include "platform/qm_time.h"

#include "platform/utils.h"

#include <time.h>

uint64_t qm_time_monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return utils_timespec_ms(ts.tv_sec, ts.tv_nsec);
}
