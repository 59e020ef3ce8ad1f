// Choosing one step command for the clocks at the front of a compressor's
// buffer, and checking a command against them before it is queued. Step i
// (1-based) may be scheduled in [lo_i, hi_i]: never late, and early by no
// more than half its own interval or the maximum error.
#pragma once

#include "steps/stepcompress.h"

#include <cstddef>
#include <cstdint>

// The most clocks one command search considers.
constexpr int STEP_SEARCH_MAX_CLOCKS = 65535;

struct step_window {
    int64_t lo;
    int64_t hi;
};

// The window of step i (1-based) of the waiting clocks, relative to the low
// 32 bits of the last step clock.
inline step_window step_window_at(const uint32_t* waiting, int i, uint32_t base, uint32_t max_error)
{
    uint32_t r = waiting[i - 1] - base;
    uint32_t before = i > 1 ? waiting[i - 2] - base : 0;
    uint32_t half = (r - before) / 2;
    uint32_t early = half < max_error ? half : max_error;
    return {static_cast<int64_t>(r) - static_cast<int64_t>(early), static_cast<int64_t>(r)};
}

// The command that covers the most of the `available` waiting clocks.
step_command step_command_search(const uint32_t* waiting, int available, uint32_t base, uint32_t max_error);

// 0 when every step of the command lands in its window; otherwise one of the
// STEPCOMPRESS_* statuses with its text written to `text`.
int step_command_check(const step_command& command, const uint32_t* waiting, uint32_t base, uint32_t max_error,
                       uint32_t oid, char* text, size_t text_size);
