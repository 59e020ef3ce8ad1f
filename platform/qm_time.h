// Elapsed-time tests, calendar conversion and the message timestamp of the
// platform layer, on the clock source of platform/clock.h (a test's settable
// clock included).
#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <ctime>

// 1 when now - start (unsigned 64-bit) exceeds the interval; exactly the
// interval has not yet elapsed.
int qm_time_is_elapsed(uint64_t start, uint64_t now, uint64_t interval);

// Wall-clock seconds since 1970.
int64_t qm_time_now(void);

// Broken-down UTC time of seconds since 1970.
struct tm qm_time_gmtime(int64_t seconds);
// Broken-down local time, normalised once more through mktime.
struct tm qm_time_localtime(int64_t seconds);

// The message timestamp in milliseconds: the wall clock plus 2000 ms, but
// always above the last value returned, so the values rise strictly for the
// life of the process even when the wall clock is set back. Any thread.
uint64_t qm_time_timestamp_ms(void);
