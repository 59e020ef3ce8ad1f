/*
 * Fits commands to waiting step clocks, where step k of a command falls interval*k + add*k*(k-1)/2
 * ticks after the last step sent. The search tries one add at a time, intersects the interval
 * ranges that successive windows allow, and uses the first step that fails to narrow the adds
 * still worth trying. The check replays a finished command step by step in 32-bit arithmetic, so
 * it does not lean on the search's formulas.
 */
#include "steps/step_command_search.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// C++ division truncates toward zero, so only a positive inexact quotient needs raising: 7/2 gives
// 4, while -7/2 stays -3.
int64_t ceil_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The narrowing keeps the values: count is at most 65535, and add starts within the int16_t range,
// which the search only shrinks.
step_command make_command(int64_t interval, int count, int64_t add)
{
    return {static_cast<uint32_t>(interval), static_cast<uint16_t>(count), static_cast<int16_t>(add)};
}

}  // namespace

step_command step_command_search(const uint32_t* waiting, int available, uint32_t base, uint32_t max_error)
{
    const int considered = std::min(available, STEP_SEARCH_MAX_CLOCKS);
    // Reads the first clock unconditionally, so at least one must be waiting.
    const step_window first = step_window_at(waiting, 1, base, max_error);
    int64_t outer_lo = first.lo;
    int64_t outer_hi = first.hi;
    int64_t add = 0;
    int64_t min_add = -32768;
    int64_t max_add = 32767;
    int64_t best_reach = INT64_MIN;
    int64_t best_interval = 0;
    int64_t best_add = 0;
    int best_count = 0;
    int64_t zero_interval = 0;
    int zero_count = 0;

    for (;;) {
        // How far this add value reaches with the widest interval window.
        int64_t lo = outer_lo;
        int64_t hi = outer_hi;
        int64_t interval = hi;
        int count = 1;
        int64_t next_lo = lo;
        int64_t next_hi = hi;
        step_window next{0, 0};
        for (int64_t k = 2; k <= considered; ++k) {
            next = step_window_at(waiting, static_cast<int>(k), base, max_error);
            // Step k needs next.lo <= interval*k + c <= next.hi. Rounding the two limits inward
            // keeps only whole intervals that satisfy both.
            int64_t c = add * (k * (k - 1) / 2);
            next_lo = lo;
            next_hi = hi;
            if (next_lo * k < next.lo - c)
                next_lo = ceil_div(next.lo - c, k);
            if (next_hi * k > next.hi - c)
                next_hi = floor_div(next.hi - c, k);
            if (next_lo > next_hi)
                break;
            lo = next_lo;
            hi = next_hi;
            interval = hi;
            count = static_cast<int>(k);
        }
        if (count == considered)
            return make_command(interval, count, add);

        int64_t reach = add * (static_cast<int64_t>(count) * (count - 1) / 2) + interval * count;
        if (reach > best_reach || (reach == best_reach && interval > best_interval)) {
            best_reach = reach;
            best_interval = interval;
            best_count = count;
            best_add = add;
            if (add == 0) {
                zero_interval = interval;
                zero_count = count;
            }
            if (count > 512)
                break;  // no other add can do better without overflowing
        }

        // Narrow the add range toward the side on which the failing step lies.
        const int64_t k = count + 1;
        int64_t next_reach = add * (k * (k - 1) / 2) + interval * k;
        // Even the widest interval leaves the failing step too early, so only a greater add can
        // help. A greater add never raises the upper interval limit, so that limit carries over;
        // the other branch mirrors this for the lower one.
        if (next_reach < next.lo) {
            min_add = add + 1;
            outer_hi = next_hi;
        } else {
            max_add = add - 1;
            outer_lo = next_lo;
        }
        if (count > 1) {
            // Longer runs leave less freedom in add: with max_error 400 and count 10, d is 44.
            // Once count squared exceeds 11*max_error, d is 0 and the range below becomes empty,
            // which ends the search.
            int64_t d = static_cast<int64_t>((11ULL * max_error) / (static_cast<uint64_t>(count) * count));
            min_add = std::max(min_add, add - d);
            max_add = std::min(max_add, add + d);
        }
        const int64_t f = k * (k - 1) / 2;
        // An add is useful only if some interval in the outer range can still bring step k into
        // its window; f is at least 1 because k is at least 2.
        if (min_add * f < next.lo - outer_hi * k)
            min_add = ceil_div(next.lo - outer_hi * k, f);
        if (max_add * f > next.hi - outer_lo * k)
            max_add = floor_div(next.hi - outer_lo * k, f);
        if (min_add > max_add)
            break;
        // Tries a point a quarter below the top: a range of 1 to 9 gives 7. Each pass excludes the
        // add just tried, so the loop terminates.
        add = max_add - (max_add - min_add) / 4;
    }
    // A constant interval wins unless the best add covers over a sixteenth more: 32 steps beat 34
    // but lose to 35.
    if (zero_count + zero_count / 16 >= best_count)
        return make_command(zero_interval, zero_count, 0);
    return make_command(best_interval, best_count, best_add);
}

int step_command_check(const step_command& command, const uint32_t* waiting, uint32_t base, uint32_t max_error,
                       uint32_t oid, char* text, size_t text_size)
{
    const int oid_value = static_cast<int>(oid);
    const unsigned interval = command.interval;
    const unsigned count = command.count;
    const int add = command.add;
    if (count == 0 || (interval == 0 && add == 0 && count > 1) || interval >= 0x80000000u) {
        std::snprintf(text, text_size, "stepcompress1 o=%d i=%x c=%x a=%d: Invalid sequence", oid_value, interval,
                      count, add);
        return STEPCOMPRESS_INVALID_SEQUENCE;
    }
    uint32_t p = 0;
    uint32_t running = interval;
    for (unsigned i = 1; i <= count; ++i) {
        p += running;
        step_window w = step_window_at(waiting, static_cast<int>(i), base, max_error);
        // p wraps like a 32-bit clock but is compared in 64 bits, because a window's limits are
        // 64-bit values.
        if (static_cast<int64_t>(p) < w.lo || static_cast<int64_t>(p) > w.hi) {
            std::snprintf(text, text_size, "stepcompress2 o=%d i=%x c=%x a=%d: Point %u: %d not in %d:%d", oid_value,
                          interval, count, add, i, static_cast<int>(p), static_cast<int>(w.lo),
                          static_cast<int>(w.hi));
            return STEPCOMPRESS_POINT_OUT_OF_RANGE;
        }
        // A negative add can take the interval below zero, which shows up here as a huge unsigned
        // value.
        if (running >= 0x80000000u) {
            std::snprintf(text, text_size, "stepcompress3 o=%d i=%x c=%x a=%d: Point %u: interval overflow %x",
                          oid_value, interval, count, add, i, running);
            return STEPCOMPRESS_INTERVAL_OVERFLOW;
        }
        running += static_cast<uint32_t>(add);
    }
    return 0;
}
