// Whole MCU clock ticks from a floating-point tick count.
#pragma once

#include <cstdint>

// The tick count truncated toward zero, except that a value within a few
// units in the last place below a whole tick counts as that tick: a clock
// turned into seconds (clock / frequency) and back (seconds x frequency)
// often lands just below the clock it came from, and plain truncation would
// then lose a tick. A negative count wraps as a signed 64-bit value does;
// a count beyond the signed 64-bit range (infinity too) saturates at its
// end; NaN gives 0.
uint64_t ticks_toward_zero(double ticks);
