// A sender's queue of encoded messages on one link: `stalled` holds messages
// whose earliest clock the MCU clock estimate has not reached, `ready` those
// that may go out. While either list holds messages the queue sits on its link
// queue's active list. Every pin object owns one, the step compression's
// queues own one, and each link owns a default queue.
#pragma once

#include "mcu/link/link_list.h"

struct commandqueue {
    list_head stalled;
    list_head ready;
    list_node node;  // membership of the link queue's active_queues
};

commandqueue* commandqueue_alloc();
// Frees an empty queue; a queue still holding messages is kept and reported
// ("Memory leak! Can't free non-empty commandqueue").
void commandqueue_free(commandqueue* queue);

inline commandqueue* commandqueue_of(list_node* node)
{
    return LIST_ENTRY(node, commandqueue, node);
}
