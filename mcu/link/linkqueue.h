// The link queue of one MCU link: a background thread that carries encoded
// messages both ways. Senders on any thread queue messages on a commandqueue
// with the MCU clocks between which they must go out; the thread releases them
// as the MCU clock estimate reaches their earliest clock, packs them by urgency
// into sequenced, CRC-protected blocks, writes them through the transport,
// waits for acknowledgements within the MCU's receive window and retransmits
// on timeout or negative acknowledgement. Received blocks are checked and
// handed to the puller (the link's dispatch thread) or to a fast reader.
#pragma once

#include "mcu/link/clock_est.h"
#include "mcu/link/commandqueue.h"
#include "mcu/link/linkmsg.h"

#include <cstddef>
#include <cstdint>

struct linkqueue;

// What linkqueue_pull hands the puller: a received block, or a completed
// notification (len 0, its token set); len -1 when the queue has stopped.
struct pull_queue_message {
    uint8_t data[64];
    int len;
    double sent_time;
    double receive_time;
    uint64_t notify_token;
};

// A reader that takes received blocks on the link queue's own thread when
// their payload starts with its prefix. Owned by the registrant.
struct fastreader {
    list_node node;
    void (*func)(fastreader* reader, const uint8_t* block, int length);
    int prefix_len;
    uint8_t prefix[64];
};

// A new queue with its thread running on the transport descriptor `fd` of the
// given kind ('m' shared-memory rings, polled through the doorbell endpoint;
// 'u' serial descriptor; 'f' output only). Null, with "init" reported, when it
// cannot be set up (for 'm': when the doorbell endpoint cannot be opened).
linkqueue* linkqueue_alloc(int fd, char kind, int flags);
// Stops the thread and joins it.
void linkqueue_exit(linkqueue* queue);
// Exits if still running, then frees every message held and the queue. Null is ignored.
void linkqueue_free(linkqueue* queue);

// Queues a batch in order; the list ends empty. Each message's earliest clock
// is raised to its required clock - 2^31 (background messages excepted).
// Messages of 0 or more than 59 bytes are refused (reported and freed).
void linkqueue_send_batch(linkqueue* queue, commandqueue* sender, list_head* messages);
void linkqueue_send_message(linkqueue* queue, commandqueue* sender, linkmsg* message);
// Queues a copy of 1 .. 59 encoded bytes. 0, or -1 when the length is refused.
int linkqueue_send(linkqueue* queue, commandqueue* sender, const uint8_t* bytes, int length,
                   uint64_t earliest_clock, uint64_t required_clock, uint64_t notify_token);
// Blocks until a received message or completed notification is there, or the
// queue has stopped (len -1).
void linkqueue_pull(linkqueue* queue, pull_queue_message* out);

void linkqueue_set_byte_time(linkqueue* queue, double seconds);
void linkqueue_set_receive_window(linkqueue* queue, int bytes);
void linkqueue_set_clock_est(linkqueue* queue, double freq, double ref_time, uint64_t ref_clock,
                             uint64_t latest_clock);
void linkqueue_get_clock_est(linkqueue* queue, clock_est* out);

void linkqueue_add_fastreader(linkqueue* queue, fastreader* reader);
// When it returns no call of the reader is running any more.
void linkqueue_rm_fastreader(linkqueue* queue, fastreader* reader);

// One line of statistics; the length written.
int linkqueue_get_stats(linkqueue* queue, char* buffer, int size);
// Takes the sent (which non-zero) or received history, leaving 100 empty
// entries, and copies out up to max of its entries that hold bytes, oldest first.
int linkqueue_extract_old(linkqueue* queue, int which, pull_queue_message* out, int max);
// Messages dropped because they were sent after the queue stopped, or were
// still waiting to go out when it stopped.
uint32_t linkqueue_sends_dropped(linkqueue* queue);
// Why the queue's thread stopped on its own ("" while running or after linkqueue_exit).
const char* linkqueue_stop_reason(linkqueue* queue);
