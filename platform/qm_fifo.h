// A ring of fixed-size elements with a power-of-two capacity and two
// free-running counters. It takes no lock: it is safe for exactly one producer
// thread and one consumer thread; any other sharing needs an outside lock
// (qm_queue_t provides one).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

typedef struct qm_fifo {
    std::atomic<uint32_t> in;   // elements ever written (wraps modulo 2^32)
    std::atomic<uint32_t> out;  // elements ever read
    size_t size;                // element size in bytes
    uint32_t capacity;          // a power of two
    uint32_t mask;
    unsigned char* data;
} qm_fifo_t;

// Capacity = length rounded up to a power of two.
int qm_fifo_create(qm_fifo_t** fifo, size_t size, uint32_t length);
void qm_fifo_destroy(qm_fifo_t** fifo);

// Writes min(n, free) elements; a null source advances without copying.
uint32_t qm_fifo_put(qm_fifo_t* fifo, const void* source, uint32_t n);
// Reads min(n, used) elements, oldest first; a null destination drops them.
uint32_t qm_fifo_get(qm_fifo_t* fifo, void* destination, uint32_t n);
// Copies like get but leaves them queued; a null destination only counts.
uint32_t qm_fifo_peek(qm_fifo_t* fifo, void* destination, uint32_t n);
uint32_t qm_fifo_skip(qm_fifo_t* fifo, uint32_t n);
void qm_fifo_reset(qm_fifo_t* fifo);

size_t qm_fifo_element_size(qm_fifo_t* fifo);
uint32_t qm_fifo_capacity(qm_fifo_t* fifo);
uint32_t qm_fifo_free_count(qm_fifo_t* fifo);
uint32_t qm_fifo_used_count(qm_fifo_t* fifo);
int qm_fifo_is_empty(qm_fifo_t* fifo);
int qm_fifo_is_full(qm_fifo_t* fifo);

// Zero-copy access: the region starts at the next slot to write (or read), the
// length is lowered to what fits without wrapping; the result is the number of
// slots from there to the end of the buffer. Commit advances the counter.
uint32_t qm_fifo_write_region(qm_fifo_t* fifo, void** region, uint32_t* length);
void qm_fifo_write_commit(qm_fifo_t* fifo, uint32_t n);
uint32_t qm_fifo_read_region(qm_fifo_t* fifo, void** region, uint32_t* length);
void qm_fifo_read_commit(qm_fifo_t* fifo, uint32_t n);
