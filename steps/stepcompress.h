// Step compression: one `stepcompress` per stepper turns its step times into
// MCU clock ticks, holds the last step back so that a step and an immediate
// reversal cancel, buffers the clocks and replaces runs of them by step
// commands (interval, count, add) on the stepper's own message list, keeping
// a history of what was sent. One `stepcompress_sync` per MCU flushes all its
// steppers up to a clock and hands their messages to the link in clock order,
// never ahead of the MCU's move slots.
//
// Host thread only. Status values are 0 on success and nonzero on failure;
// every operation that flushes passes a failure up unchanged.
#pragma once

#include <cstdint>

struct linkqueue;
struct list_head;
struct stepcompress;
struct stepcompress_sync;

// Statuses of a failed compression.
constexpr int STEPCOMPRESS_INVALID_SEQUENCE = -1;
constexpr int STEPCOMPRESS_POINT_OUT_OF_RANGE = -2;
constexpr int STEPCOMPRESS_STEP_BEFORE_LAST = -3;
constexpr int STEPCOMPRESS_INTERVAL_OVERFLOW = -989898989;

// One step command: count steps, the first interval ticks after the previous
// step, each following interval add ticks longer than the one before.
struct step_command {
    uint32_t interval;
    uint16_t count;
    int16_t add;
};

// What the history keeps of one sent step command (copied out by
// stepcompress_copy_history).
struct step_history_entry {
    uint64_t begin_clock;     // clock of the command's first step
    uint64_t end_clock;       // clock of its last step
    int64_t position_before;  // step position before the command
    int32_t signed_count;     // count, negated when the command stepped in direction 0
    uint32_t interval;
    int32_t add;
};

// --- One stepper ---------------------------------------------------------

// A new compressor for the MCU object `oid`: no direction sent, nothing queued.
stepcompress* stepcompress_alloc(uint32_t oid);
// The maximum early scheduling in ticks, whether the direction pin is
// inverted, and the message ids of "17 id=%c 2=%u 3=%hu 4=%hi" and "60 id=%c 2=%c".
void stepcompress_configure(stepcompress* sc, uint32_t max_error, int invert_dir, int32_t step_msgid,
                            int32_t dir_msgid);
// Changes the direction inversion; a direction already sent goes again in the new sense.
void stepcompress_set_invert(stepcompress* sc, int invert_dir);
// Frees the buffer, the waiting messages, the history and the record. Null is ignored.
void stepcompress_free(stepcompress* sc);
uint32_t stepcompress_object_id(const stepcompress* sc);
// The direction of the last step handed over (1 positive, 0 negative).
int stepcompress_step_dir(const stepcompress* sc);

// One step in direction dir at print time piece_start_time + step_time.
int stepcompress_append(stepcompress* sc, int dir, double piece_start_time, double step_time);
// Writes out the held-back step, if any.
int stepcompress_commit(stepcompress* sc);
int stepcompress_flush_pending(stepcompress* sc);
// Compresses waiting clocks into step commands until the last step clock
// reaches flush_clock.
int stepcompress_flush(stepcompress* sc, uint64_t flush_clock);
// Queues one step command whose first step is at begin_clock.
void stepcompress_add_move(stepcompress* sc, uint64_t begin_clock, const step_command* command);
// Writes out every step, then restarts the step clock at `clock` with no direction sent.
int stepcompress_reset(stepcompress* sc, uint64_t clock);
// Writes out every step, then sets the step position counter.
int stepcompress_set_position(stepcompress* sc, int64_t position);
// The step position at a past clock, from the history.
int64_t stepcompress_position_at_clock(const stepcompress* sc, uint64_t clock);
// Writes out every step, then queues a message of n values (message id first)
// behind the stepper's step commands.
int stepcompress_queue_message(stepcompress* sc, const uint32_t* values, int n);
// Copies, newest first, up to max history entries that overlap the clock
// range (end_clock > start_clock and begin_clock < end_clock); the number copied.
int stepcompress_copy_history(const stepcompress* sc, step_history_entry* out, int max, uint64_t start_clock,
                              uint64_t end_clock);
// The text of the last failed compression ("" when none failed).
const char* stepcompress_last_error(const stepcompress* sc);
// The stepper's queued messages that no sync flush has taken yet.
list_head* stepcompress_messages(stepcompress* sc);

// --- One MCU ------------------------------------------------------------

// A group over a copy of the `count` compressors, with a command queue of its
// own on the link queue and `move_count` move slots on the MCU.
stepcompress_sync* stepcompress_sync_alloc(linkqueue* link, stepcompress** compressors, int count, int move_count);
// Frees the group and its command queue (not the compressors). Null is ignored.
void stepcompress_sync_free(stepcompress_sync* group);
// The print-time offset and MCU frequency by which the compressors turn print
// times into clocks; expires old history.
void stepcompress_sync_set_time(stepcompress_sync* group, double time_offset, double mcu_freq);
// Flushes every compressor up to the move clock and sends their messages in
// one batch on the group's command queue; 0, or the first compressor's error.
int stepcompress_sync_flush(stepcompress_sync* group, uint64_t move_clock);
// The flush without the sending: moves the messages that may go into `batch`,
// in the order and with the earliest clocks the link must get them.
int stepcompress_sync_collect(stepcompress_sync* group, uint64_t move_clock, list_head* batch);
// Why the last flush failed: the failing compressor's text ("" when none failed).
const char* stepcompress_sync_last_error(const stepcompress_sync* group);

// What the group was built with (for status and checks).
int stepcompress_sync_move_count(const stepcompress_sync* group);
int stepcompress_sync_queue_count(const stepcompress_sync* group);
void stepcompress_sync_get_time(const stepcompress_sync* group, double* time_offset, double* mcu_freq);
