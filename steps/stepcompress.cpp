/*
 * Takes steps one at a time and turns them into encoded messages on a list. A step is first held
 * back in pending_clock, then stored as a 32-bit clock in the waiting buffer, and finally covered
 * by a command that advances last_clock, the position and the history. Stored clocks have meaning
 * only relative to last_clock, and commands take their sign from sent_dir, so waiting steps are
 * flushed before a direction message is queued or the clock is reset.
 */
#include "steps/stepcompress.h"

#include "mcu/link/link_report.h"
#include "mcu/link/linkmsg.h"
#include "steps/step_command_search.h"
#include "steps/stepcompress_internal.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A step this far after the last one goes out alone, its own clock as the
// required clock, so that the MCU's 32-bit interval never overflows.
constexpr uint64_t CLOCK_DIFF_MAX = 0x30000000;
// A reversal within this time cancels the held-back step.
constexpr double REVERSAL_CANCEL_TIME = 0.00075;
// Waiting clocks beyond which the front is compressed before storing more.
constexpr size_t WAITING_FLUSH_LIMIT = STEP_SEARCH_MAX_CLOCKS + 2000;
constexpr size_t INITIAL_BUFFER = 1024;

// Appends at the tail, so list order is the order of the calls; callers must flush earlier steps
// before queuing anything that has to follow them.
void queue_encoded(stepcompress* sc, const uint32_t* values, int n, uint64_t earliest_clock, uint64_t required_clock)
{
    linkmsg* message = linkmsg_encode(values, n);
    message->earliest_clock = earliest_clock;
    message->required_clock = required_clock;
    list_add_tail(&message->node, &sc->messages);
}

void queue_direction(stepcompress* sc, int dir)
{
    uint32_t values[3] = {static_cast<uint32_t>(sc->dir_msgid), sc->oid,
                          static_cast<uint32_t>(dir ^ sc->invert_dir)};
    queue_encoded(sc, values, 3, 0, sc->last_clock);
}

size_t waiting_count(const stepcompress* sc)
{
    return static_cast<size_t>(sc->next_free - sc->first_waiting);
}

// Makes room at the end of a full buffer: compress the front of a long run,
// else move the waiting clocks to the beginning, else grow.
int make_room(stepcompress* sc)
{
    if (waiting_count(sc) > WAITING_FLUSH_LIMIT) {
        // Picks the clock 65535 places from the end and rebuilds its 64-bit value from its
        // unsigned distance to last_clock, which is valid while waiting clocks lie less than 2^32
        // ticks ahead.
        uint32_t stands = sc->next_free[-static_cast<ptrdiff_t>(STEP_SEARCH_MAX_CLOCKS)];
        uint64_t flush_clock = sc->last_clock + static_cast<uint32_t>(stands - static_cast<uint32_t>(sc->last_clock));
        int ret = stepcompress_flush(sc, flush_clock);
        if (ret != 0)
            return ret;
        // A flush frees room at the end only when it empties the buffer, since that rewinds both
        // pointers; otherwise only the front gap has grown.
        if (sc->next_free < sc->clock_buffer_end)
            return 0;
    }
    const size_t capacity = static_cast<size_t>(sc->clock_buffer_end - sc->clock_buffer);
    const size_t waiting = waiting_count(sc);
    const size_t front_gap = static_cast<size_t>(sc->first_waiting - sc->clock_buffer);
    // Moving the clocks pays only when it frees a fair share of the buffer;
    // moving a nearly full buffer for a few places would cost a copy per step.
    if (front_gap != 0 && front_gap >= capacity / 4) {
        std::memmove(sc->clock_buffer, sc->first_waiting, waiting * sizeof(uint32_t));
        sc->first_waiting = sc->clock_buffer;
        sc->next_free = sc->clock_buffer + waiting;
        return 0;
    }
    // The first store arrives here with null pointers and gets 1024 places; a full buffer of 1024
    // with no gap doubles to 2048.
    size_t grown = capacity != 0 ? capacity : INITIAL_BUFFER;
    while (grown <= waiting)
        grown *= 2;
    auto* buffer = static_cast<uint32_t*>(std::malloc(grown * sizeof(uint32_t)));
    if (buffer == nullptr)
        std::abort();
    if (waiting != 0)
        std::memcpy(buffer, sc->first_waiting, waiting * sizeof(uint32_t));
    std::free(sc->clock_buffer);
    sc->clock_buffer = buffer;
    sc->clock_buffer_end = buffer + grown;
    sc->first_waiting = buffer;
    sc->next_free = buffer + waiting;
    return 0;
}

int store_clock(stepcompress* sc, uint32_t clock)
{
    if (sc->next_free >= sc->clock_buffer_end) {
        int ret = make_room(sc);
        if (ret != 0)
            return ret;
    }
    *sc->next_free++ = clock;
    return 0;
}

int flush_all(stepcompress* sc)
{
    // The held-back step goes first, because writing it may add a clock to the waiting buffer that
    // the flush below must cover.
    if (sc->pending_clock != 0) {
        int ret = stepcompress_write_pending(sc);
        if (ret != 0)
            return ret;
    }
    if (stepcompress_has_waiting(sc))
        return stepcompress_flush(sc, UINT64_MAX);
    return 0;
}

}  // namespace

void stepcompress_update_step_time(stepcompress* sc)
{
    // The half tick turns the truncation in stepcompress_append into rounding: with last_clock
    // 1000, a step at tick 1010.7 measures 11.2 ticks and lands on 1011. clock_freq must be set
    // before this, as it starts at 0.
    sc->last_step_time = sc->time_offset + (static_cast<double>(sc->last_clock) - 0.5) / sc->clock_freq;
}

void stepcompress_report_error(stepcompress* sc)
{
    // The text goes in as an argument rather than as the format, so a percent sign in it stays
    // plain text.
    linkqueue_report("%s", sc->error_text);
}

stepcompress* stepcompress_alloc(uint32_t oid)
{
    auto* sc = static_cast<stepcompress*>(std::calloc(1, sizeof(stepcompress)));
    if (sc == nullptr)
        std::abort();
    list_init(&sc->messages);
    sc->oid = oid;
    // Zero is a real direction, so -1 makes the first step written differ from it and send a
    // direction message.
    sc->sent_dir = -1;
    return sc;
}

void stepcompress_configure(stepcompress* sc, uint32_t max_error, int invert_dir, int32_t step_msgid,
                            int32_t dir_msgid)
{
    sc->max_error = max_error;
    // Reduced to 0 or 1 because it is XORed with the direction.
    sc->invert_dir = invert_dir != 0 ? 1 : 0;
    sc->step_msgid = step_msgid;
    sc->dir_msgid = dir_msgid;
}

void stepcompress_set_invert(stepcompress* sc, int invert_dir)
{
    int32_t value = invert_dir != 0 ? 1 : 0;
    if (value == sc->invert_dir)
        return;
    sc->invert_dir = value;
    // The pin keeps its level but now means the opposite direction. With sent_dir 1 turned into 0,
    // a next step in direction 1 sends a new message, while one in direction 0 needs none.
    if (sc->sent_dir >= 0)
        sc->sent_dir ^= 1;
}

void stepcompress_free(stepcompress* sc)
{
    if (sc == nullptr)
        return;
    std::free(sc->clock_buffer);
    linkmsg_free_list(&sc->messages);
    step_history_release(&sc->history);
    std::free(sc);
}

uint32_t stepcompress_object_id(const stepcompress* sc)
{
    return sc->oid;
}

int stepcompress_step_dir(const stepcompress* sc)
{
    // Stays valid after the held-back step is written or cancelled, since only pending_clock is
    // cleared then.
    return sc->pending_dir;
}

const char* stepcompress_last_error(const stepcompress* sc)
{
    // Points into the record, so it lasts until stepcompress_free; a later success does not clear
    // the text.
    return sc->error_text;
}

list_head* stepcompress_messages(stepcompress* sc)
{
    // This is the live list, not a copy; messages still on it are freed with the compressor.
    return &sc->messages;
}

int stepcompress_append(stepcompress* sc, int dir, double piece_start_time, double step_time)
{
    if (std::isnan(piece_start_time))
        return 0;
    // In signed 64 bits: a step before the last step clock (or a time that is
    // no number) is an error, not a wrapped clock far in the future.
    double ticks = (piece_start_time - sc->last_step_time + step_time) * sc->clock_freq;
    // Written as a negated range so that NaN fails too. Values between -1 and 0 pass and truncate
    // to the last step clock itself, and the upper limit keeps the cast to int64_t in range.
    if (!(ticks > -1.0 && ticks < 9.2e18)) {
        std::snprintf(sc->error_text, sizeof(sc->error_text),
                      "stepcompress o=%d: step at %.9f s is not after the last step clock %llu (%.1f ticks)",
                      static_cast<int>(sc->oid), piece_start_time + step_time,
                      static_cast<unsigned long long>(sc->last_clock), ticks);
        stepcompress_report_error(sc);
        return STEPCOMPRESS_STEP_BEFORE_LAST;
    }
    const uint64_t clock = sc->last_clock + static_cast<uint64_t>(static_cast<int64_t>(ticks));
    if (sc->pending_clock == 0) {
        sc->pending_clock = clock;
        sc->pending_dir = dir;
        return 0;
    }
    // The signed difference also cancels a reversal that falls before the held-back step. At 16
    // MHz the limit is 12000 ticks.
    if (dir != sc->pending_dir &&
        static_cast<double>(static_cast<int64_t>(clock - sc->pending_clock)) < REVERSAL_CANCEL_TIME * sc->clock_freq) {
        // A step and its immediate reversal cancel each other.
        sc->pending_clock = 0;
        sc->pending_dir = dir;
        return 0;
    }
    int ret = stepcompress_write_pending(sc);
    if (ret != 0)
        return ret;
    sc->pending_clock = clock;
    sc->pending_dir = dir;
    return 0;
}

int stepcompress_write_pending(stepcompress* sc)
{
    // Waiting clocks belong to the old direction, so their commands must be queued, and signed
    // with the old sent_dir, before the direction message.
    if (sc->pending_dir != sc->sent_dir) {
        if (stepcompress_has_waiting(sc)) {
            int ret = stepcompress_flush(sc, UINT64_MAX);
            if (ret != 0)
                return ret;
        }
        queue_direction(sc, sc->pending_dir);
        sc->sent_dir = sc->pending_dir;
    }
    const uint64_t clock = sc->pending_clock;
    // Cleared before the calls below, so a failure in them drops this step instead of leaving it
    // to be written again.
    sc->pending_clock = 0;
    if (clock >= sc->last_clock + CLOCK_DIFF_MAX) {
        if (stepcompress_has_waiting(sc)) {
            // This target is the smallest last_clock that brings the step within the limit, so the
            // flush stops as soon as ordinary storage is possible.
            int ret = stepcompress_flush(sc, clock - (CLOCK_DIFF_MAX - 1));
            if (ret != 0)
                return ret;
        }
        // Still too far means the flush ran out of waiting clocks, so the lone command cannot
        // overtake an earlier step.
        if (clock >= sc->last_clock + CLOCK_DIFF_MAX) {
            step_command alone{static_cast<uint32_t>(clock - sc->last_clock), 1, 0};
            stepcompress_add_move(sc, clock, &alone);
            stepcompress_update_step_time(sc);
            stepcompress_expire_history(sc);
            return 0;
        }
    }
    return store_clock(sc, static_cast<uint32_t>(clock));
}

int stepcompress_commit(stepcompress* sc)
{
    // stepcompress_write_pending does not test for this and would take clock 0 as a step.
    if (sc->pending_clock == 0)
        return 0;
    return stepcompress_write_pending(sc);
}

int stepcompress_flush_pending(stepcompress* sc)
{
    return stepcompress_commit(sc);
}

void stepcompress_add_move(stepcompress* sc, uint64_t begin_clock, const step_command* command)
{
    const uint64_t before = sc->last_clock;
    uint32_t values[5] = {static_cast<uint32_t>(sc->step_msgid), sc->oid, command->interval, command->count,
                          static_cast<uint32_t>(static_cast<int32_t>(command->add))};
    uint64_t required = before;
    if (command->count == 1 && begin_clock >= before + CLOCK_DIFF_MAX)
        required = begin_clock;
    queue_encoded(sc, values, 5, before, required);

    const int64_t count = command->count;
    // Distance from the first step to the last: interval 100, add 10 and count 4 put steps at 100,
    // 210, 330 and 460, a span of 360.
    const uint32_t span = static_cast<uint32_t>(static_cast<int64_t>(command->interval) * (count - 1) +
                                                static_cast<int64_t>(command->add) * (count * (count - 1) / 2));
    sc->last_clock = begin_clock + span;
    const int32_t signed_count = sc->sent_dir != 0 ? command->count : -static_cast<int32_t>(command->count);
    // Recorded before position changes, because the entry holds the position from which the
    // command started.
    step_history_push(&sc->history, {begin_clock, sc->last_clock, sc->position, signed_count, command->interval,
                                     static_cast<int32_t>(command->add)});
    sc->position += signed_count;
}

int stepcompress_flush(stepcompress* sc, uint64_t flush_clock)
{
    while (sc->last_clock < flush_clock && stepcompress_has_waiting(sc)) {
        const uint32_t base = static_cast<uint32_t>(sc->last_clock);
        // Capped before the narrowing to int, and never 0 here because the loop requires waiting
        // clocks.
        const int available = static_cast<int>(
            waiting_count(sc) < static_cast<size_t>(STEP_SEARCH_MAX_CLOCKS) ? waiting_count(sc)
                                                                            : STEP_SEARCH_MAX_CLOCKS);
        step_command command = step_command_search(sc->first_waiting, available, base, sc->max_error);
        int ret = step_command_check(command, sc->first_waiting, base, sc->max_error, sc->oid, sc->error_text,
                                     sizeof(sc->error_text));
        if (ret != 0) {
            stepcompress_report_error(sc);
            // The rejected clocks are discarded so that the next flush does not meet them again;
            // commands queued earlier in this loop stand.
            size_t dropped = command.count < available ? command.count : static_cast<size_t>(available);
            sc->first_waiting += dropped;
            if (sc->first_waiting == sc->next_free)
                sc->first_waiting = sc->next_free = sc->clock_buffer;
            stepcompress_update_step_time(sc);
            return ret;
        }
        stepcompress_add_move(sc, sc->last_clock + command.interval, &command);
        sc->first_waiting += command.count;
        if (sc->first_waiting == sc->next_free)
            sc->first_waiting = sc->next_free = sc->clock_buffer;
    }
    // Done once after the loop, as nothing inside it reads last_step_time; the error path above
    // does its own update.
    stepcompress_update_step_time(sc);
    stepcompress_expire_history(sc);
    return 0;
}

int stepcompress_reset(stepcompress* sc, uint64_t clock)
{
    // Must precede the new clock, since the stored 32-bit clocks are measured from the old
    // last_clock.
    int ret = flush_all(sc);
    if (ret != 0)
        return ret;
    sc->last_clock = clock;
    sc->sent_dir = -1;
    stepcompress_update_step_time(sc);
    stepcompress_expire_history(sc);
    return 0;
}

int stepcompress_set_position(stepcompress* sc, int64_t position)
{
    // Earlier steps have to reach the history with the old count before the counter is replaced.
    int ret = flush_all(sc);
    if (ret != 0)
        return ret;
    sc->position = position;
    return 0;
}

int stepcompress_queue_message(stepcompress* sc, const uint32_t* values, int n)
{
    // Puts every step handed over so far ahead of this message, and makes last_clock cover them
    // when it becomes the required clock.
    int ret = flush_all(sc);
    if (ret != 0)
        return ret;
    queue_encoded(sc, values, n, 0, sc->last_clock);
    return 0;
}
