// A clock source a test sets by hand: installed as the platform layer's
// monotonic and wall clock while the object lives, the system clocks after.
#pragma once

#include "platform/clock.h"

#include <atomic>
#include <cstdint>

class SettableClock {
public:
    SettableClock(uint64_t monotonic_ms = 1000, int64_t wall_us = 1700000000LL * 1000000LL)
        : monotonic_ns_(monotonic_ms * 1000000ULL), wall_us_(wall_us)
    {
        source_.monotonic_ns = [](void* user) { return static_cast<SettableClock*>(user)->monotonic_ns_.load(); };
        source_.wall_us = [](void* user) { return static_cast<SettableClock*>(user)->wall_us_.load(); };
        source_.user = this;
        qm_time_set_clock_source(&source_);
    }
    ~SettableClock() { qm_time_set_clock_source(nullptr); }
    SettableClock(const SettableClock&) = delete;
    SettableClock& operator=(const SettableClock&) = delete;

    void set_monotonic_ms(uint64_t ms) { monotonic_ns_.store(ms * 1000000ULL); }
    void advance_ms(uint64_t ms) { monotonic_ns_.fetch_add(ms * 1000000ULL); }
    void set_wall_us(int64_t us) { wall_us_.store(us); }
    int64_t wall_us() const { return wall_us_.load(); }
    // Moves the wall clock by a signed amount (a negative one sets it back).
    void step_wall_us(int64_t us) { wall_us_.fetch_add(us); }

private:
    qm_clock_source_t source_{};
    std::atomic<uint64_t> monotonic_ns_;
    std::atomic<int64_t> wall_us_;
};
