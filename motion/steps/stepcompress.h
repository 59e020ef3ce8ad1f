// Step compression as the MCU object uses it: one `stepcompress` queue per
// stepper (its steps as compact step messages for one MCU object) and, per
// MCU, one `stepcompress_sync` group that flushes all of its steppers'
// queues up to a move clock and hands their messages to the MCU's link in
// clock order, keeping at most `move_count` moves queued on the MCU.
#pragma once

#include <cstdint>

struct linkqueue;
struct stepcompress;
struct stepcompress_sync;

// A new empty step queue for the MCU object `oid`; freed with stepcompress_free.
stepcompress* stepcompress_alloc(uint32_t oid);
// Null is accepted.
void stepcompress_free(stepcompress* queue);

// A group over a copy of the `count` queues, with a command queue of its own
// on the link queue, limited to `move_count` moves on the MCU.
stepcompress_sync* stepcompress_sync_alloc(linkqueue* link, stepcompress** queues, int count, int move_count);
// Frees the group and its command queue (not the member queues); null is accepted.
void stepcompress_sync_free(stepcompress_sync* group);
// Flushes every member up to the move clock and sends their messages; 0, or
// the first member's non-zero error.
int stepcompress_sync_flush(stepcompress_sync* group, uint64_t move_clock);
// The print-time offset and MCU frequency by which members turn print times into clocks.
void stepcompress_sync_set_time(stepcompress_sync* group, double time_offset, double mcu_freq);

// What the group was built with (for status and checks).
int stepcompress_sync_move_count(const stepcompress_sync* group);
int stepcompress_sync_queue_count(const stepcompress_sync* group);
void stepcompress_sync_get_time(const stepcompress_sync* group, double* time_offset, double* mcu_freq);

// Until the step generation lands, a step queue holds no steps and flushes
// without error. This makes every later flush of the queue return `error`
// (0 clears it), so that what the MCU does with a failing flush can be run.
void stepcompress_stand_in_fail_flush(stepcompress* queue, int error);
