/*
 * Derives whole seconds, calendar fields and message timestamps from one microsecond wall clock;
 * only the timestamps keep state between calls.
 */
#include "platform/qm_time.h"

#include <mutex>

namespace {

std::mutex timestamp_mutex;
uint64_t last_timestamp = 0;  // guarded by timestamp_mutex

} // namespace

int qm_time_is_elapsed(uint64_t start, uint64_t now, uint64_t interval)
{
    // A start later than now wraps to a huge difference, which exceeds any ordinary interval.
    return now - start > interval ? 1 : 0;
}

// Plain division would turn -1 us into 0; the negative branch gives -((1 + 999999) / 1000000) =
// -1.
int64_t qm_time_now(void)
{
    int64_t us = qm_time_wall_us();
    // Seconds toward minus infinity, as time() would give before 1970.
    return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

struct tm qm_time_gmtime(int64_t seconds)
{
    struct tm result = {};
    time_t t = static_cast<time_t>(seconds);
    gmtime_r(&t, &result);
    return result;
}

struct tm qm_time_localtime(int64_t seconds)
{
    struct tm result = {};
    time_t t = static_cast<time_t>(seconds);
    localtime_r(&t, &result);
    mktime(&result);
    return result;
}

uint64_t qm_time_timestamp_ms(void)
{
    int64_t us = qm_time_wall_us();
    uint64_t t = us > 0 ? static_cast<uint64_t>(us / 1000) + 2000 : 2000;
    std::lock_guard<std::mutex> lock(timestamp_mutex);
    // After 5000 was returned, a computed 4200 becomes 5001.
    if (t <= last_timestamp)
        t = last_timestamp + 1;
    last_timestamp = t;
    return t;
}
