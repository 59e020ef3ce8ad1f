// A ring of the most recent fixed-size records in insertion order; a push
// into a full ring overwrites the oldest. No lock: the owner guards it.
// Record 0 is the oldest, count - 1 the newest.
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct qm_ringbuffer {
    uint32_t total;     // pushes since creation or reset, minus removals
    uint32_t count;     // stored records, 0 to capacity
    uint32_t capacity;  // record slots
    uint32_t size;      // record size in bytes
    unsigned char* data;  // capacity x size bytes
} qm_ringbuffer_t;

// Called with a record's index and a pointer into the ring valid during the
// call; non-zero stops the walk.
typedef int (*qm_ringbuffer_callback_t)(qm_ringbuffer_t* ring, uint32_t index, void* record, void* user);

// An empty ring; a size or capacity of 0 is fatal. 0, or -1 without memory.
int qm_ringbuffer_create(qm_ringbuffer_t** ring, uint32_t size, uint32_t length);
void qm_ringbuffer_destroy(qm_ringbuffer_t** ring);
void qm_ringbuffer_reset(qm_ringbuffer_t* ring);

void qm_ringbuffer_push(qm_ringbuffer_t* ring, const void* record);
// -1 (nothing changed) when index >= count.
int qm_ringbuffer_get(qm_ringbuffer_t* ring, uint32_t index, void* destination);
int qm_ringbuffer_set(qm_ringbuffer_t* ring, uint32_t index, const void* record);
// Every newer record moves one place towards the oldest; the slot given up
// is zeroed.
int qm_ringbuffer_remove(qm_ringbuffer_t* ring, uint32_t index);

// Oldest first.
void qm_ringbuffer_foreach(qm_ringbuffer_t* ring, qm_ringbuffer_callback_t callback, void* user);
// Newest first; the callback may remove the record it was given.
void qm_ringbuffer_foreach_reverse(qm_ringbuffer_t* ring, qm_ringbuffer_callback_t callback, void* user);

uint32_t qm_ringbuffer_count(qm_ringbuffer_t* ring);
uint32_t qm_ringbuffer_capacity(qm_ringbuffer_t* ring);
uint32_t qm_ringbuffer_element_size(qm_ringbuffer_t* ring);
