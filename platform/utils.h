// Small stateless helpers of the platform layer, safe on any thread.
#pragma once

#include <cstdint>

// Milliseconds of CLOCK_MONOTONIC_RAW, in 64 bits (never wraps at 2^31 ms).
uint64_t utils_get_ms(void);
// The same arithmetic for a given clock reading.
uint64_t utils_timespec_ms(int64_t seconds, long nanoseconds);
