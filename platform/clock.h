// The clocks of the process, in one place: the host's event time, the
// millisecond clocks of the platform layer and the log facility, and the
// clock source the platform layer's timed rules read, which tests replace with
// a settable one.
#pragma once

#include <atomic>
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

// Where the platform layer's monotonic and wall clocks come from. The system
// clocks serve unless a source is installed; a test installs a settable one so
// that every period, timeout and timestamp rule runs on time it controls.
typedef struct qm_clock_source {
    // CLOCK_MONOTONIC's reading in nanoseconds.
    uint64_t (*monotonic_ns)(void* user);
    // The wall clock in microseconds since 1970.
    int64_t (*wall_us)(void* user);
    void* user;
} qm_clock_source_t;

// Installs the source (it must outlive its use); null restores the system clocks.
void qm_time_set_clock_source(const qm_clock_source_t* source);

// CLOCK_MONOTONIC (or the installed source) in milliseconds, microseconds and
// nanoseconds: the clock of every module period and timeout.
uint64_t qm_time_monotonic_ms(void);
uint64_t qm_time_monotonic_us(void);
uint64_t qm_time_monotonic_ns(void);
// The wall clock (or the installed source) in microseconds since 1970.
int64_t qm_time_wall_us(void);

// Sleeps until the monotonic clock (or the installed source) reaches the
// deadline in milliseconds: one sleep on the system clock; on an installed
// source in short steps, so that a test moving its clock wakes the sleeper.
// Returns early when the stop flag (may be null) becomes non-zero; the flag is
// atomic, since another thread sets it.
void qm_time_sleep_until_ms(uint64_t deadline_ms, const std::atomic<int>* stop);

// Milliseconds of CLOCK_MONOTONIC_RAW, in 64 bits (never wraps at 2^31 ms).
// The log prefix reads it; it never follows an installed source.
uint64_t utils_get_ms(void);
// The same arithmetic for a given clock reading.
uint64_t utils_timespec_ms(int64_t seconds, long nanoseconds);
