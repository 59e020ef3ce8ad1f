/*
 * Reads the system clocks and converts their units, with an optional replacement source held in
 * one atomic pointer. The monotonic and wall readings ask that source first and fall back to the
 * system clock when it, or the function needed, is null. The sleep loop is built on the monotonic
 * reading, so it follows a replaced clock too.
 */
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <sys/time.h>

namespace {

std::atomic<const qm_clock_source_t*> installed_source{nullptr};

uint64_t system_monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened to 64 bits before the multiplication, so the product cannot overflow a
    // 32-bit time type.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

void qm_time_set_clock_source(const qm_clock_source_t* source)
{
    installed_source.store(source);
}

uint64_t utils_timespec_ms(int64_t seconds, long nanoseconds)
{
    // Fractions of a millisecond are dropped: 2 s and 1999999 ns give 2001.
    return static_cast<uint64_t>(seconds) * 1000ULL + static_cast<uint64_t>(nanoseconds) / 1000000ULL;
}

uint64_t utils_get_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return utils_timespec_ms(now.tv_sec, now.tv_nsec);
}

uint64_t qm_time_monotonic_ns(void)
{
    // Loaded once, so the null tests and the call use the same source even if another thread swaps
    // it meanwhile.
    const qm_clock_source_t* source = installed_source.load();
    if (source != nullptr && source->monotonic_ns != nullptr)
        return source->monotonic_ns(source->user);
    return system_monotonic_ns();
}

uint64_t qm_time_monotonic_us(void)
{
    return qm_time_monotonic_ns() / 1000ULL;
}

uint64_t qm_time_monotonic_ms(void)
{
    return qm_time_monotonic_ns() / 1000000ULL;
}

int64_t qm_time_wall_us(void)
{
    const qm_clock_source_t* source = installed_source.load();
    if (source != nullptr && source->wall_us != nullptr)
        return source->wall_us(source->user);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000LL + tv.tv_usec;
}

void qm_time_sleep_until_ms(uint64_t deadline_ms, const std::atomic<int>* stop)
{
    for (;;) {
        if (stop != nullptr && stop->load() != 0)
            return;
        uint64_t now = qm_time_monotonic_ms();
        // Returning here also keeps the unsigned subtraction below from wrapping once the deadline
        // has passed.
        if (now >= deadline_ms)
            return;
        // Short steps also on the system clock, so that a stop request is
        // seen within a few milliseconds.
        uint64_t step_ms = installed_source.load() != nullptr ? 2 : std::min<uint64_t>(deadline_ms - now, 20);
        // A step is at most 20 ms, so the nanoseconds stay far below the one-second limit of
        // nanosleep. A sleep cut short by a signal needs no handling, since the loop reads the
        // clock again.
        struct timespec pause = {0, static_cast<long>(step_ms) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}
