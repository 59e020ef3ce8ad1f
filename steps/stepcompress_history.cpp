/*
 * Keeps the commands sent in a ring buffer and answers from it where the stepper stood at a past
 * clock. New entries go in at the newest end and old ones leave from the other, while lookups walk
 * back from the newest. Indexes wrap by masking with capacity - 1, which works only while the
 * capacity is a power of two.
 */
#include "steps/stepcompress_internal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const step_history_entry& entry_at(const step_history& history, size_t age_from_newest)
{
    // The age must be below count. With capacity 64, oldest 62 and count 4, age 0 gives 65 & 63,
    // which is index 1.
    size_t index = (history.oldest + history.count - 1 - age_from_newest) & (history.capacity - 1);
    return history.entries[index];
}

// Steps done by `clock` within the command of the entry.
int64_t steps_done_by(const step_history_entry& e, uint64_t clock)
{
    uint32_t interval = e.interval;
    int32_t add = e.add;
    // Adding interval measures t from the step before the command, so at begin_clock one step is
    // already done.
    uint32_t t = static_cast<uint32_t>(clock - e.begin_clock) + interval;
    if (add == 0)
        return interval != 0 ? t / interval : 0;
    double b = static_cast<double>(interval) - add / 2.0;
    // Solves interval*n + add*n*(n-1)/2 = t for n. With interval 100, add 10 and t 210, b is 95,
    // the root is 115 and n is 2.
    double n = (std::sqrt(b * b + 2.0 * add * static_cast<double>(t)) - b) / add;
    return static_cast<int64_t>(n);
}

}  // namespace

void step_history_push(step_history* history, const step_history_entry& entry)
{
    if (history->count == history->capacity) {
        size_t capacity = history->capacity != 0 ? history->capacity * 2 : 64;
        auto* entries = static_cast<step_history_entry*>(std::malloc(capacity * sizeof(step_history_entry)));
        if (entries == nullptr)
            std::abort();
        // Unrolls the ring so that the oldest entry lands at index 0. The old array is freed
        // before entry is read below, so entry must not refer into it.
        for (size_t i = 0; i < history->count; ++i)
            entries[i] = history->entries[(history->oldest + i) & (history->capacity - 1)];
        std::free(history->entries);
        history->entries = entries;
        history->capacity = capacity;
        history->oldest = 0;
    }
    history->entries[(history->oldest + history->count) & (history->capacity - 1)] = entry;
    ++history->count;
}

void step_history_release(step_history* history)
{
    std::free(history->entries);
    // Leaves a valid empty ring, which a later push would allocate afresh.
    std::memset(history, 0, sizeof(*history));
}

void stepcompress_expire_history(stepcompress* sc)
{
    const double keep = sc->clock_freq * 30.0;
    // Returning here keeps the unsigned subtraction below from wrapping early in the clock's run.
    if (!(static_cast<double>(sc->last_clock) > keep))
        return;
    const uint64_t limit = sc->last_clock - static_cast<uint64_t>(keep);
    step_history& h = sc->history;
    while (h.count > 0 && h.entries[h.oldest].end_clock <= limit) {
        h.oldest = (h.oldest + 1) & (h.capacity - 1);
        --h.count;
    }
}

int64_t stepcompress_position_at_clock(const stepcompress* sc, uint64_t clock)
{
    const step_history& h = sc->history;
    if (h.count == 0)
        return sc->position;
    size_t age = 0;
    while (clock < entry_at(h, age).begin_clock) {
        if (++age == h.count)
            return entry_at(h, h.count - 1).position_before;
    }
    const step_history_entry& e = entry_at(h, age);
    // Also answers for clocks in the gap before the next command, where the stepper rests at this
    // command's end.
    if (clock >= e.end_clock)
        return e.position_before + e.signed_count;
    int64_t n = steps_done_by(e, clock);
    return e.signed_count < 0 ? e.position_before - n : e.position_before + n;
}

int stepcompress_copy_history(const stepcompress* sc, step_history_entry* out, int max, uint64_t start_clock,
                              uint64_t end_clock)
{
    int copied = 0;
    const step_history& h = sc->history;
    // Goes through the whole ring unless out fills up first; a max of 0 or less copies nothing.
    for (size_t age = 0; age < h.count && copied < max; ++age) {
        const step_history_entry& e = entry_at(h, age);
        if (e.end_clock > start_clock && e.begin_clock < end_clock)
            out[copied++] = e;
    }
    return copied;
}
