// The 32-bit words at the end of a ring page or shared window, shared with the
// other core: stores publish what was written before them, loads see it.
#pragma once

#include <cstdint>

constexpr uint32_t PAGE_SIZE_BYTES = 4096;
constexpr uint32_t RING_FIRST = 12;        // first payload offset
constexpr uint32_t RING_END = 4084;        // one past the last payload offset
constexpr uint32_t RING_SIZE = RING_END - RING_FIRST;  // 4072
constexpr uint32_t RING_MAX_PENDING = RING_SIZE - 1;   // a ring is never filled completely
constexpr uint32_t WORD_READ_INDEX = 4084;  // owner's read index in the other direction's ring
constexpr uint32_t WORD_WRITE_INDEX = 4088; // owner's write index in its own ring
constexpr uint32_t WORD_STATE = 4092;       // owner's state, 1 = ready

inline uint32_t page_word_load(const volatile uint8_t* page, uint32_t offset)
{
    return __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(page + offset), __ATOMIC_ACQUIRE);
}

inline void page_word_store(volatile uint8_t* page, uint32_t offset, uint32_t value)
{
    __atomic_store_n(reinterpret_cast<volatile uint32_t*>(page + offset), value, __ATOMIC_RELEASE);
}

inline bool ring_index_valid(uint32_t index)
{
    return index >= RING_FIRST && index < RING_END;
}

// Bytes from index `from` forward to index `to` in a ring (0 when equal).
inline uint32_t ring_distance(uint32_t from, uint32_t to)
{
    return to >= from ? to - from : to + RING_SIZE - from;
}

// The index `count` bytes after `index`, wrapping from 4084 back to 12.
inline uint32_t ring_advance(uint32_t index, uint32_t count)
{
    uint32_t next = index + count;
    return next >= RING_END ? next - RING_SIZE : next;
}
