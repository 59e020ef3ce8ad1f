// Trigger dispatch across MCUs: during a homing or probing move every MCU
// involved holds a trigger-sync object that reports its state. The dispatcher
// reads those reports on each link queue's own thread (a fast reader), so no
// dispatch thread stands in the way: while every MCU still reports armed it
// moves each MCU's deadline forward to what the others have confirmed, and
// the first report of a trigger or timeout sends the trigger message to every
// MCU at once. Message ids and object ids come from the endstop objects; only
// the positions of the integers are known here.
#pragma once

#include "mcu/link/clock_est.h"
#include "mcu/link/link_list.h"
#include "mcu/link/linkqueue.h"

#include <cstdint>
#include <pthread.h>

struct trdispatch;

struct trdispatch_entry {
    fastreader reader;       // first: the callback finds its entry from the reader
    trdispatch* dispatcher;
    list_node node;
    linkqueue* queue;
    commandqueue* sender;
    uint32_t sync_oid;
    uint32_t timeout_msg_id;
    uint32_t trigger_msg_id;
    uint64_t status_clock;   // MCU clock of the last still-armed report
    uint64_t deadline_clock; // MCU clock of the last deadline sent
    uint64_t timeout_ticks;
    uint64_t min_advance_ticks;
    clock_est estimate;
};

struct trdispatch {
    list_head entries;
    pthread_mutex_t lock;
    int dispatching;
    int armed;
    uint32_t reason;
};

// An empty dispatcher; null (reported) when its lock cannot be made.
trdispatch* trdispatch_alloc();
// Frees the dispatcher and its entries; it must not be dispatching. Null is ignored.
void trdispatch_free(trdispatch* dispatcher);
// Adds an MCU; before the first start only.
trdispatch_entry* trdispatch_add_mcu(trdispatch* dispatcher, linkqueue* queue, commandqueue* sender, uint32_t sync_oid,
                                     uint32_t timeout_msg_id, uint32_t trigger_msg_id, uint32_t state_msg_id);
void trdispatch_set_mcu_times(trdispatch_entry* entry, uint64_t status_clock, uint64_t deadline_clock,
                              uint64_t timeout_ticks, uint64_t min_advance_ticks);
// Ignored while dispatching or without entries.
void trdispatch_begin(trdispatch* dispatcher, uint32_t reason);
// Ignored while not dispatching; when it returns no report is being handled.
void trdispatch_end(trdispatch* dispatcher);
// The fast reader's callback (a state report block).
void trdispatch_on_state(fastreader* reader, const uint8_t* block, int length);
