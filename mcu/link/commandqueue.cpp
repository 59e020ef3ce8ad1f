/*
 * Creates and frees message queues; one that still holds messages is not deleted, because their
 * list links would then point into freed memory.
 */
#include "mcu/link/commandqueue.h"

#include "mcu/link/link_report.h"

commandqueue* commandqueue_alloc()
{
    commandqueue* queue = new commandqueue;
    list_init(&queue->stalled);
    list_init(&queue->ready);
    // Null links mark a queue that is on no list yet.
    queue->node.next = queue->node.prev = nullptr;
    return queue;
}

void commandqueue_free(commandqueue* queue)
{
    if (queue == nullptr)
        return;
    if (!list_empty(&queue->stalled) || !list_empty(&queue->ready)) {
        linkqueue_report("Memory leak! Can't free non-empty commandqueue");
        return;
    }
    delete queue;
}
