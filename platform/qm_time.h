// Clocks of the platform layer.
#pragma once

#include <cstdint>

// CLOCK_MONOTONIC in milliseconds: the clock of every module period and timeout.
uint64_t qm_time_monotonic_ms(void);
