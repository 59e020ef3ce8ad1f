/*
 * Moves elements through a ring whose two counters run freely and are masked only to find a slot.
 * The producer copies data in and then publishes `in`; the consumer reads `in`, copies data out
 * and then publishes `out`, which hands the slots back. Put and get do both steps in one call,
 * while the region functions expose the slots directly and leave publishing to the matching
 * commit.
 */
#include "platform/qm_fifo.h"

#include "platform/qm_assert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A length of 5 goes 1, 2, 4, 8. Above 0x80000000 the shift would reach 0 and the loop would never
// end, hence the limit asserted in qm_fifo_create.
uint32_t round_up_power_of_two(uint32_t length)
{
    uint32_t capacity = 1;
    while (capacity < length)
        capacity <<= 1;
    return capacity;
}

// With in = 2 and out = 0xFFFFFFFE the result is 4. Equal counters mean empty and a difference of
// capacity means full, so no slot is kept free to tell them apart.
uint32_t used_between(uint32_t in, uint32_t out)
{
    return in - out;  // unsigned arithmetic stays right across the wrap
}

// Copies count elements between slot (counter & mask) and the caller's
// buffer, in at most two runs.
void copy_out(const qm_fifo_t* fifo, uint32_t counter, void* destination, uint32_t count)
{
    uint32_t slot = counter & fifo->mask;
    // With capacity 8, counter 14 and count 5, the slot is 6: two elements come from slots 6 and
    // 7, then three from slot 0. Without a wrap the second memcpy copies zero bytes.
    uint32_t first = std::min(count, fifo->capacity - slot);
    unsigned char* target = static_cast<unsigned char*>(destination);
    std::memcpy(target, fifo->data + slot * fifo->size, first * fifo->size);
    std::memcpy(target + first * fifo->size, fifo->data, (count - first) * fifo->size);
}

// The caller has already limited count to the free slots, so neither run overwrites unread
// elements.
void copy_in(qm_fifo_t* fifo, uint32_t counter, const void* source, uint32_t count)
{
    uint32_t slot = counter & fifo->mask;
    uint32_t first = std::min(count, fifo->capacity - slot);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    std::memcpy(fifo->data + slot * fifo->size, from, first * fifo->size);
    std::memcpy(fifo->data, from + first * fifo->size, (count - first) * fifo->size);
}

// Publishes a side's counter after its copy (release).
void advance(std::atomic<uint32_t>& counter, uint32_t n)
{
    // The relaxed load is enough because only the owning side changes its counter. The release
    // store pairs with the other side's acquire load, so that side cannot see the new count before
    // the copied bytes.
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_release);
}

// The run of slots from the counter's slot, at most `available` long and not
// wrapping; returns the slots from there to the end of the buffer.
uint32_t region_at(qm_fifo_t* fifo, const std::atomic<uint32_t>& counter, uint32_t available, void** region,
                   uint32_t* length)
{
    QM_ASSERT(region != NULL);
    QM_ASSERT(length != NULL);
    uint32_t slot = counter.load(std::memory_order_relaxed) & fifo->mask;
    // On entry *length is the number wanted. With capacity 8, slot 6, 5 available and 4 wanted, it
    // becomes 2 and 2 is returned; the rest needs a second call after the commit.
    uint32_t to_end = fifo->capacity - slot;
    *region = fifo->data + slot * fifo->size;
    *length = std::min({*length, available, to_end});
    return to_end;
}

} // namespace

int qm_fifo_create(qm_fifo_t** fifo, size_t size, uint32_t length)
{
    QM_ASSERT(fifo != NULL);
    QM_ASSERT(size != 0);
    QM_ASSERT(length != 0);
    QM_ASSERT(length <= 0x80000000u);
    void* memory = std::malloc(sizeof(qm_fifo_t));
    if (memory == nullptr)
        return -1;
    // The atomics are constructed in malloc memory, so both release paths call the destructor by
    // hand before free.
    qm_fifo_t* created = new (memory) qm_fifo_t;
    created->capacity = round_up_power_of_two(length);
    created->mask = created->capacity - 1;
    created->size = size;
    created->in.store(0);
    created->out.store(0);
    created->data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(created->capacity) * size));
    if (created->data == nullptr) {
        created->~qm_fifo_t();
        std::free(memory);
        return -1;
    }
    *fifo = created;
    return 0;
}

void qm_fifo_destroy(qm_fifo_t** fifo)
{
    QM_ASSERT(fifo != NULL);
    QM_ASSERT(*fifo != NULL);
    std::free((*fifo)->data);
    (*fifo)->~qm_fifo_t();
    std::free(*fifo);
    *fifo = nullptr;
}

uint32_t qm_fifo_put(qm_fifo_t* fifo, const void* source, uint32_t n)
{
    QM_ASSERT(fifo != NULL);
    // The acquire load of `out` ensures the consumer has finished with the slots it gave back. A
    // stale value only makes the free space look smaller, never larger.
    uint32_t in = fifo->in.load(std::memory_order_relaxed);
    uint32_t out = fifo->out.load(std::memory_order_acquire);
    uint32_t count = std::min(n, fifo->capacity - used_between(in, out));
    if (source != nullptr)
        copy_in(fifo, in, source, count);
    advance(fifo->in, count);
    return count;
}

uint32_t qm_fifo_peek(qm_fifo_t* fifo, void* destination, uint32_t n)
{
    QM_ASSERT(fifo != NULL);
    uint32_t out = fifo->out.load(std::memory_order_relaxed);
    // Acquire makes the elements counted by `in` visible before they are copied.
    uint32_t in = fifo->in.load(std::memory_order_acquire);
    uint32_t count = std::min(n, used_between(in, out));
    if (destination != nullptr)
        copy_out(fifo, out, destination, count);
    return count;
}

uint32_t qm_fifo_get(qm_fifo_t* fifo, void* destination, uint32_t n)
{
    // The slots are released only after the copy, since the producer may overwrite them as soon as
    // `out` moves.
    uint32_t count = qm_fifo_peek(fifo, destination, n);
    advance(fifo->out, count);
    return count;
}

uint32_t qm_fifo_skip(qm_fifo_t* fifo, uint32_t n)
{
    return qm_fifo_get(fifo, nullptr, n);
}

// Both counters are written here, so neither the producer nor the consumer may be active during
// the call.
void qm_fifo_reset(qm_fifo_t* fifo)
{
    QM_ASSERT(fifo != NULL);
    fifo->in.store(0);
    fifo->out.store(0);
}

size_t qm_fifo_element_size(qm_fifo_t* fifo)
{
    QM_ASSERT(fifo != NULL);
    return fifo->size;
}

uint32_t qm_fifo_capacity(qm_fifo_t* fifo)
{
    QM_ASSERT(fifo != NULL);
    return fifo->capacity;
}

uint32_t qm_fifo_used_count(qm_fifo_t* fifo)
{
    QM_ASSERT(fifo != NULL);
    return used_between(fifo->in.load(std::memory_order_acquire), fifo->out.load(std::memory_order_acquire));
}

uint32_t qm_fifo_free_count(qm_fifo_t* fifo)
{
    return qm_fifo_capacity(fifo) - qm_fifo_used_count(fifo);
}

int qm_fifo_is_empty(qm_fifo_t* fifo)
{
    return qm_fifo_used_count(fifo) == 0 ? 1 : 0;
}

int qm_fifo_is_full(qm_fifo_t* fifo)
{
    return qm_fifo_used_count(fifo) == qm_fifo_capacity(fifo) ? 1 : 0;
}

uint32_t qm_fifo_write_region(qm_fifo_t* fifo, void** region, uint32_t* length)
{
    QM_ASSERT(fifo != NULL);
    return region_at(fifo, fifo->in, qm_fifo_free_count(fifo), region, length);
}

// The caller fills the region first and keeps n within the length it was given, because the
// counter moves by n unchecked.
void qm_fifo_write_commit(qm_fifo_t* fifo, uint32_t n)
{
    QM_ASSERT(fifo != NULL);
    advance(fifo->in, n);
}

uint32_t qm_fifo_read_region(qm_fifo_t* fifo, void** region, uint32_t* length)
{
    QM_ASSERT(fifo != NULL);
    return region_at(fifo, fifo->out, qm_fifo_used_count(fifo), region, length);
}

// After this the producer may reuse the slots, so pointers into the region must no longer be read.
void qm_fifo_read_commit(qm_fifo_t* fifo, uint32_t n)
{
    QM_ASSERT(fifo != NULL);
    advance(fifo->out, n);
}
