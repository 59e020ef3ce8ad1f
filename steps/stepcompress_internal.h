// The compressor's record and the operations its files share.
#pragma once

#include "mcu/link/link_list.h"
#include "steps/stepcompress.h"

#include <cstddef>
#include <cstdint>

// Sent step commands, oldest to newest, in one ring that grows by doubling.
struct step_history {
    step_history_entry* entries;
    size_t capacity;  // a power of two, or 0
    size_t oldest;    // index of the oldest entry
    size_t count;
};

struct stepcompress {
    // Waiting step clocks (low 32 bits), first_waiting .. next_free.
    uint32_t* clock_buffer;
    uint32_t* clock_buffer_end;
    uint32_t* first_waiting;
    uint32_t* next_free;
    uint32_t max_error;
    double time_offset;
    double clock_freq;
    double last_step_time;  // print time of last_clock less half a tick
    uint64_t last_clock;    // clock of the last step of every command queued
    list_head messages;     // encoded messages waiting for the sync flush
    uint32_t oid;
    int32_t step_msgid;
    int32_t dir_msgid;
    int32_t sent_dir;  // -1 when no direction was sent since allocation or reset
    int32_t invert_dir;
    uint64_t pending_clock;  // the held-back step; 0 when none
    int32_t pending_dir;
    int64_t position;
    step_history history;
    char error_text[192];
};

inline bool stepcompress_has_waiting(const stepcompress* sc)
{
    return sc->first_waiting != sc->next_free;
}

// Writes out the held-back step (one must be pending).
int stepcompress_write_pending(stepcompress* sc);
// Keeps the text of a failure and hands it to the link layer's report.
void stepcompress_report_error(stepcompress* sc);
// Recomputes last_step_time from last_clock.
void stepcompress_update_step_time(stepcompress* sc);

void step_history_push(step_history* history, const step_history_entry& entry);
void step_history_release(step_history* history);
// Drops entries that ended 30 s of clock or more before the last step clock.
void stepcompress_expire_history(stepcompress* sc);
