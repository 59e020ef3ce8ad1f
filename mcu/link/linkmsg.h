// One message of the link layer: queued for sending (its encoded bytes and the
// MCU clocks that bound when it may and must go out), a block in flight or in a
// history, or a received block for the puller.
#pragma once

#include "mcu/link/link_list.h"

#include <cstddef>
#include <cstdint>

// The required clock that marks a background message (sent after every timed one).
constexpr uint64_t BACKGROUND_DUE_CLOCK = 0x7FFFFFFF00000000ULL;

struct linkmsg {
    int len;            // bytes in data; 0 for a completed notification
    uint8_t data[64];   // encoded message bytes, or a whole block
    // Before transmission: the MCU clock before which it may not be sent, and
    // the clock by which the MCU must have it (BACKGROUND_DUE_CLOCK: background).
    // A message waiting for its acknowledgement keeps its block's sequence in
    // required_clock.
    uint64_t earliest_clock;
    uint64_t required_clock;
    // After transmission: host time the block was built and the line-free time
    // after it. A received block: time it was acknowledged-from and arrival time.
    double sent_time;
    double receive_time;
    uint64_t notify_token;  // non-zero: tell the puller when its block is acknowledged
    list_node node;
};

linkmsg* linkmsg_alloc();
// A message holding a copy of `length` bytes (at most 64).
linkmsg* linkmsg_alloc_raw(const uint8_t* bytes, size_t length);
void linkmsg_free(linkmsg* message);
// Frees every message of the list; the list ends empty.
void linkmsg_free_list(list_head* list);

inline linkmsg* linkmsg_of(list_node* node)
{
    return LIST_ENTRY(node, linkmsg, node);
}

// A message holding the values encoded; len 0 and "Encode error" reported when
// they would take more than 59 bytes.
linkmsg* linkmsg_encode(const uint32_t* values, int count);
// 0 when exactly `count` integers fill the block's payload (bytes 2 .. length-4).
int linkmsg_decode_params(uint32_t* values, int count, const uint8_t* block, size_t length);
