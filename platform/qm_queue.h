// A blocking queue of fixed-size elements between any number of threads: a
// qm_fifo_t guarded by a qm_easy_cond_t. Counts are in elements; timeouts are
// milliseconds, 0 meaning no limit. The non-blocking operations move nothing
// when another thread is inside the queue at that moment.
#pragma once

#include "platform/qm_easy_cond.h"
#include "platform/qm_fifo.h"

typedef struct qm_queue {
    qm_fifo_t* fifo;
    qm_easy_cond_t* cond;
} qm_queue_t;

int qm_queue_create(qm_queue_t** queue, size_t size, uint32_t length);
void qm_queue_destroy(qm_queue_t** queue);

// Blocking: returns n once every element moved.
uint32_t qm_queue_write(qm_queue_t* queue, const void* source, uint32_t n);
uint32_t qm_queue_read(qm_queue_t* queue, void* destination, uint32_t n);
// As the blocking forms, ending at one deadline computed at entry; returns
// the number moved (elements moved before a timeout stay moved).
uint32_t qm_queue_write_timed(qm_queue_t* queue, const void* source, uint32_t n, uint64_t timeout_ms);
uint32_t qm_queue_read_timed(qm_queue_t* queue, void* destination, uint32_t n, uint64_t timeout_ms);
// Non-blocking: 0 at once when the queue is busy.
uint32_t qm_queue_try_write(qm_queue_t* queue, const void* source, uint32_t n);
uint32_t qm_queue_try_read(qm_queue_t* queue, void* destination, uint32_t n);

// Copy queued elements without removing them; the blocking and timed forms
// wait until at least n are queued.
uint32_t qm_queue_peek(qm_queue_t* queue, void* destination, uint32_t n);
uint32_t qm_queue_peek_timed(qm_queue_t* queue, void* destination, uint32_t n, uint64_t timeout_ms);
uint32_t qm_queue_try_peek(qm_queue_t* queue, void* destination, uint32_t n);
uint32_t qm_queue_skip(qm_queue_t* queue, uint32_t n);
void qm_queue_reset(qm_queue_t* queue);

size_t qm_queue_element_size(qm_queue_t* queue);
uint32_t qm_queue_capacity(qm_queue_t* queue);
uint32_t qm_queue_free_count(qm_queue_t* queue);
uint32_t qm_queue_used_count(qm_queue_t* queue);
int qm_queue_is_empty(qm_queue_t* queue);
int qm_queue_is_full(qm_queue_t* queue);
