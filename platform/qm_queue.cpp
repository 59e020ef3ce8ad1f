/*
 * Moves fixed-size elements between threads through a fifo whose contents are touched only while
 * the queue's condition is locked. Blocking and timed reads and writes share one loop that
 * alternates a put or get step with a wait; peeks wait in a loop of their own, and the try forms
 * give up when the lock is taken. Calls that add or remove elements broadcast, because readers and
 * writers sleep on the same condition. Destruction has to wait until the last thread has left the
 * queue.
 */
#include "platform/qm_queue.h"

#include "platform/qm_assert.h"

#include <cerrno>
#include <cstdlib>

namespace {

// One step of a blocking transfer: moves what it can starting at element done.
using Step = uint32_t (*)(qm_fifo_t* fifo, void* buffer, uint32_t done, uint32_t n);

uint32_t put_step(qm_fifo_t* fifo, void* buffer, uint32_t done, uint32_t n)
{
    const unsigned char* source = static_cast<const unsigned char*>(buffer);
    // The first done elements went in during earlier steps: with 8-byte elements and done at 3,
    // this step starts 24 bytes into the source.
    return qm_fifo_put(fifo, source + static_cast<size_t>(done) * fifo->size, n - done);
}

uint32_t get_step(qm_fifo_t* fifo, void* buffer, uint32_t done, uint32_t n)
{
    unsigned char* destination = static_cast<unsigned char*>(buffer);
    return qm_fifo_get(fifo, destination + static_cast<size_t>(done) * fifo->size, n - done);
}

// Moves n elements, waiting on the condition between steps. Every step that
// moved something wakes the other side before this side waits: readers and
// writers share one condition, and a side that waited without telling the
// other what it had moved would leave both waiting for ever.
uint32_t transfer(qm_queue_t* queue, void* buffer, uint32_t n, bool timed, uint64_t timeout_ms, Step step)
{
    struct timespec deadline;
    // The deadline is fixed before the lock is taken, so time spent getting the lock and every
    // later wake-up draw on the same allowance.
    if (timed)
        qm_time_deadline_ms(&deadline, timeout_ms);
    qm_easy_cond_lock(queue->cond);
    uint32_t done = 0;
    for (;;) {
        // Writing 10 elements into an empty queue of 4 puts 4 and waits; once a reader has taken
        // 3, the next step puts 3 more and done is 7.
        uint32_t moved = step(queue->fifo, buffer, done, n);
        done += moved;
        if (moved > 0)
            qm_easy_cond_broadcast(queue->cond);
        // Tested before any wait, so an n of 0 returns at once.
        if (done == n)
            break;
        // A timeout of 0 waits without limit and ignores the deadline computed above. Waiting
        // gives up the lock, so another thread's elements can land between two parts of one long
        // transfer.
        if (!timed || timeout_ms == 0)
            qm_easy_cond_wait(queue->cond);
        else if (qm_easy_cond_timedwait(queue->cond, &deadline) == ETIMEDOUT)
            break;
    }
    qm_easy_cond_unlock(queue->cond);
    return done;
}

// Waits until at least n elements are queued, then copies up to n of them.
uint32_t peek_waiting(qm_queue_t* queue, void* destination, uint32_t n, bool timed, uint64_t timeout_ms)
{
    struct timespec deadline;
    if (timed)
        qm_time_deadline_ms(&deadline, timeout_ms);
    qm_easy_cond_lock(queue->cond);
    // The count is tested again after each wake-up, since a broadcast may announce a removal or
    // another reader may have been quicker. An n above the capacity can never be met, so without a
    // time limit it would wait for ever.
    while (qm_fifo_used_count(queue->fifo) < n) {
        if (!timed || timeout_ms == 0)
            qm_easy_cond_wait(queue->cond);
        else if (qm_easy_cond_timedwait(queue->cond, &deadline) == ETIMEDOUT)
            break;
    }
    // After a timeout this copies the fewer elements that are there. Nothing leaves the fifo, so
    // no broadcast is needed.
    uint32_t copied = qm_fifo_peek(queue->fifo, destination, n);
    qm_easy_cond_unlock(queue->cond);
    return copied;
}

// Non-blocking access: nothing moves when another thread holds the queue.
template <typename Operation>
uint32_t try_locked(qm_queue_t* queue, Operation operation)
{
    // A busy lock and an operation that moved nothing both give 0; the caller cannot tell them
    // apart.
    if (qm_easy_cond_trylock(queue->cond) != 0)
        return 0;
    uint32_t moved = operation();
    qm_easy_cond_unlock(queue->cond);
    return moved;
}

// The operation has to return a value, because its result is held in a variable until the lock is
// released.
template <typename Operation>
auto locked(qm_queue_t* queue, Operation operation)
{
    qm_easy_cond_lock(queue->cond);
    auto result = operation();
    qm_easy_cond_unlock(queue->cond);
    return result;
}

// Called after the lock is released. The change was made under the lock, so a waiting side either
// saw it in its own test or was already asleep and is woken here.
void wake_if_moved(qm_queue_t* queue, uint32_t moved)
{
    if (moved > 0)
        qm_easy_cond_broadcast(queue->cond);
}

} // namespace

// Each failure undoes the steps before it, and *queue is written only on success, so after -1 the
// caller's pointer is as it was.
int qm_queue_create(qm_queue_t** queue, size_t size, uint32_t length)
{
    QM_ASSERT(queue != NULL);
    QM_ASSERT(size != 0);
    QM_ASSERT(length != 0);
    qm_queue_t* created = static_cast<qm_queue_t*>(std::malloc(sizeof(qm_queue_t)));
    if (created == nullptr)
        return -1;
    if (qm_fifo_create(&created->fifo, size, length) != 0) {
        std::free(created);
        return -1;
    }
    if (qm_easy_cond_create(&created->cond) != 0) {
        qm_fifo_destroy(&created->fifo);
        std::free(created);
        return -1;
    }
    *queue = created;
    return 0;
}

// No thread may be using the queue or waiting on it, as the condition and the memory go away here.
// The pointer is nulled, so a second destroy through it meets the assertion.
void qm_queue_destroy(qm_queue_t** queue)
{
    QM_ASSERT(queue != NULL);
    QM_ASSERT(*queue != NULL);
    qm_easy_cond_destroy(&(*queue)->cond);
    qm_fifo_destroy(&(*queue)->fifo);
    std::free(*queue);
    *queue = nullptr;
}

uint32_t qm_queue_write(qm_queue_t* queue, const void* source, uint32_t n)
{
    QM_ASSERT(queue != NULL);
    // The const_cast only fits the shared Step signature; put_step turns the buffer back to const
    // before using it.
    return transfer(queue, const_cast<void*>(source), n, false, 0, put_step);
}

uint32_t qm_queue_read(qm_queue_t* queue, void* destination, uint32_t n)
{
    QM_ASSERT(queue != NULL);
    return transfer(queue, destination, n, false, 0, get_step);
}

uint32_t qm_queue_write_timed(qm_queue_t* queue, const void* source, uint32_t n, uint64_t timeout_ms)
{
    QM_ASSERT(queue != NULL);
    return transfer(queue, const_cast<void*>(source), n, true, timeout_ms, put_step);
}

uint32_t qm_queue_read_timed(qm_queue_t* queue, void* destination, uint32_t n, uint64_t timeout_ms)
{
    QM_ASSERT(queue != NULL);
    return transfer(queue, destination, n, true, timeout_ms, get_step);
}

uint32_t qm_queue_try_write(qm_queue_t* queue, const void* source, uint32_t n)
{
    QM_ASSERT(queue != NULL);
    uint32_t moved = try_locked(queue, [&] { return qm_fifo_put(queue->fifo, source, n); });
    wake_if_moved(queue, moved);
    return moved;
}

uint32_t qm_queue_try_read(qm_queue_t* queue, void* destination, uint32_t n)
{
    QM_ASSERT(queue != NULL);
    uint32_t moved = try_locked(queue, [&] { return qm_fifo_get(queue->fifo, destination, n); });
    wake_if_moved(queue, moved);
    return moved;
}

uint32_t qm_queue_peek(qm_queue_t* queue, void* destination, uint32_t n)
{
    QM_ASSERT(queue != NULL);
    return peek_waiting(queue, destination, n, false, 0);
}

uint32_t qm_queue_peek_timed(qm_queue_t* queue, void* destination, uint32_t n, uint64_t timeout_ms)
{
    QM_ASSERT(queue != NULL);
    return peek_waiting(queue, destination, n, true, timeout_ms);
}

uint32_t qm_queue_try_peek(qm_queue_t* queue, void* destination, uint32_t n)
{
    QM_ASSERT(queue != NULL);
    return try_locked(queue, [&] { return qm_fifo_peek(queue->fifo, destination, n); });
}

// Dropping elements makes room, so writers asleep in transfer have to be woken just as after a
// read.
uint32_t qm_queue_skip(qm_queue_t* queue, uint32_t n)
{
    QM_ASSERT(queue != NULL);
    uint32_t dropped = locked(queue, [&] { return qm_fifo_skip(queue->fifo, n); });
    wake_if_moved(queue, dropped);
    return dropped;
}

void qm_queue_reset(qm_queue_t* queue)
{
    QM_ASSERT(queue != NULL);
    // The lambda returns a dummy 0 because locked needs a result to store.
    locked(queue, [&] {
        qm_fifo_reset(queue->fifo);
        return 0;
    });
    // Unconditional, as the reset reports no number of dropped elements; writers waiting for room
    // look again.
    qm_easy_cond_broadcast(queue->cond);
}

size_t qm_queue_element_size(qm_queue_t* queue)
{
    QM_ASSERT(queue != NULL);
    // Read without the lock: the size is given at creation, and no operation here changes it.
    return qm_fifo_element_size(queue->fifo);
}

uint32_t qm_queue_capacity(qm_queue_t* queue)
{
    QM_ASSERT(queue != NULL);
    return locked(queue, [&] { return qm_fifo_capacity(queue->fifo); });
}

// A snapshot: other threads may change the count as soon as the lock is released, so a later write
// can still block.
uint32_t qm_queue_free_count(qm_queue_t* queue)
{
    QM_ASSERT(queue != NULL);
    return locked(queue, [&] { return qm_fifo_free_count(queue->fifo); });
}

uint32_t qm_queue_used_count(qm_queue_t* queue)
{
    QM_ASSERT(queue != NULL);
    return locked(queue, [&] { return qm_fifo_used_count(queue->fifo); });
}

int qm_queue_is_empty(qm_queue_t* queue)
{
    QM_ASSERT(queue != NULL);
    return locked(queue, [&] { return qm_fifo_is_empty(queue->fifo); });
}

int qm_queue_is_full(qm_queue_t* queue)
{
    QM_ASSERT(queue != NULL);
    return locked(queue, [&] { return qm_fifo_is_full(queue->fifo); });
}
