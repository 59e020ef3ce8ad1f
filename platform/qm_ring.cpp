/*
 * Keeps the latest records in a circular buffer addressed by two counters: total modulo the
 * capacity is the next slot to write, and total minus count leads to the oldest record. Pushes and
 * removals adjust the counters so that both stay true, and lookups and walks turn an index into a
 * slot through slot_of.
 */
#include "platform/qm_ring.h"

#include "platform/qm_assert.h"

#include <cstdlib>
#include <cstring>

namespace {

// With capacity 4 after 6 pushes, total is 6 and count 4, so index 0 gives (0 + 6 - 4) % 4 = slot
// 2, the oldest record. The 64-bit sum keeps index + total from wrapping.
unsigned char* slot_of(qm_ringbuffer_t* ringbuffer, uint32_t index)
{
    uint32_t slot = static_cast<uint32_t>((static_cast<uint64_t>(index) + ringbuffer->total - ringbuffer->count) % ringbuffer->capacity);
    return ringbuffer->data + static_cast<size_t>(slot) * ringbuffer->size;
}

} // namespace

int qm_ringbuffer_create(qm_ringbuffer_t** ringbuffer, uint32_t size, uint32_t length)
{
    QM_ASSERT(ringbuffer != NULL);
    QM_ASSERT(size != 0);
    QM_ASSERT(length != 0);
    qm_ringbuffer_t* r = static_cast<qm_ringbuffer_t*>(std::calloc(1, sizeof(qm_ringbuffer_t)));
    if (r == nullptr)
        return -1;
    // Zeroed because the database writes out the whole buffer, unused slots included.
    r->data = static_cast<unsigned char*>(std::calloc(length, size));
    if (r->data == nullptr) {
        std::free(r);
        return -1;
    }
    r->capacity = length;
    r->size = size;
    *ringbuffer = r;
    return 0;
}

void qm_ringbuffer_destroy(qm_ringbuffer_t** ringbuffer)
{
    QM_ASSERT(ringbuffer != NULL);
    QM_ASSERT(*ringbuffer != NULL);
    std::free((*ringbuffer)->data);
    std::free(*ringbuffer);
    *ringbuffer = nullptr;
}

// Only the counters go back; the slots keep their bytes, so a caller that needs them blank clears
// them itself, as qm_ringbuffer_db_open does.
void qm_ringbuffer_reset(qm_ringbuffer_t* ringbuffer)
{
    QM_ASSERT(ringbuffer != NULL);
    ringbuffer->total = 0;
    ringbuffer->count = 0;
}

void qm_ringbuffer_push(qm_ringbuffer_t* ringbuffer, const void* record)
{
    QM_ASSERT(ringbuffer != NULL);
    // In a full ring this slot holds the oldest record; advancing total while count stays put
    // makes the next one the oldest.
    std::memcpy(ringbuffer->data + static_cast<size_t>(ringbuffer->total % ringbuffer->capacity) * ringbuffer->size, record, ringbuffer->size);
    ++ringbuffer->total;
    if (ringbuffer->count < ringbuffer->capacity)
        ++ringbuffer->count;
}

int qm_ringbuffer_get(qm_ringbuffer_t* ringbuffer, uint32_t index, void* destination)
{
    QM_ASSERT(ringbuffer != NULL);
    if (index >= ringbuffer->count)
        return -1;
    std::memcpy(destination, slot_of(ringbuffer, index), ringbuffer->size);
    return 0;
}

int qm_ringbuffer_set(qm_ringbuffer_t* ringbuffer, uint32_t index, const void* record)
{
    QM_ASSERT(ringbuffer != NULL);
    if (index >= ringbuffer->count)
        return -1;
    std::memcpy(slot_of(ringbuffer, index), record, ringbuffer->size);
    return 0;
}

int qm_ringbuffer_remove(qm_ringbuffer_t* ringbuffer, uint32_t index)
{
    QM_ASSERT(ringbuffer != NULL);
    if (index >= ringbuffer->count)
        return -1;
    // Copying upwards from index reads each record before it is overwritten.
    for (uint32_t j = index; j + 1 < ringbuffer->count; ++j)
        std::memcpy(slot_of(ringbuffer, j), slot_of(ringbuffer, j + 1), ringbuffer->size);
    // The slot given up is cleared: it held the removed record or a second
    // copy of the newest, and a saved network's pass phrase must not outlive
    // its removal in the buffer the database writes out.
    std::memset(slot_of(ringbuffer, ringbuffer->count - 1), 0, ringbuffer->size);
    // Lowering both keeps total - count, so the oldest record stays in place and the next push
    // fills the slot just cleared.
    --ringbuffer->count;
    --ringbuffer->total;
    return 0;
}

void qm_ringbuffer_foreach(qm_ringbuffer_t* ringbuffer, qm_ringbuffer_callback_t callback, void* user)
{
    QM_ASSERT(ringbuffer != NULL);
    QM_ASSERT(callback != NULL);
    // A callback that removed record i would move its successor to i, and the walk would step past
    // it.
    for (uint32_t i = 0; i < ringbuffer->count; ++i)
        if (callback(ringbuffer, i, slot_of(ringbuffer, i), user) != 0)
            return;
}

void qm_ringbuffer_foreach_reverse(qm_ringbuffer_t* ringbuffer, qm_ringbuffer_callback_t callback, void* user)
{
    QM_ASSERT(ringbuffer != NULL);
    QM_ASSERT(callback != NULL);
    // The place is computed afresh each time: a removal lowers count and
    // total together, so the older records keep theirs.
    for (uint32_t i = ringbuffer->count; i > 0; --i) {
        // The callback may have removed several records: if count falls from 5 to 2 during index
        // 4, indexes 3 and 2 are passed over and the walk resumes at 1.
        if (i - 1 >= ringbuffer->count)
            continue;
        if (callback(ringbuffer, i - 1, slot_of(ringbuffer, i - 1), user) != 0)
            return;
    }
}

uint32_t qm_ringbuffer_count(qm_ringbuffer_t* ringbuffer)
{
    QM_ASSERT(ringbuffer != NULL);
    return ringbuffer->count;
}

uint32_t qm_ringbuffer_capacity(qm_ringbuffer_t* ringbuffer)
{
    QM_ASSERT(ringbuffer != NULL);
    return ringbuffer->capacity;
}

uint32_t qm_ringbuffer_element_size(qm_ringbuffer_t* ringbuffer)
{
    QM_ASSERT(ringbuffer != NULL);
    return ringbuffer->size;
}
