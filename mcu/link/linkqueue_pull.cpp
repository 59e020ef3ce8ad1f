// What other threads take from the link queue: the puller's messages, the
// fast readers' registration and the histories.
#include "mcu/link/link_report.h"
#include "mcu/link/linkqueue_internal.h"

#include <cstring>

// Hands received messages to a pulling thread and keeps each history at a fixed length. A pull
// moves the oldest received message into the received history, which then sheds its own oldest
// entry. An extraction swaps a whole history for fresh empty entries and copies the old one out.
// The queue's lock covers these list changes, and a puller sleeps on cond until
// linkqueue_wake_puller signals it.
void linkqueue_fill_history(list_head* history)
{
    list_init(history);
    for (int i = 0; i < LQ_HISTORY; ++i)
        list_add_tail(&linkmsg_alloc()->node, history);
}

// Takes ownership of the message. The history must have been filled first: 100 entries grow to 101
// and drop back to 100, but on an empty list the message just added would be freed.
void linkqueue_push_history(list_head* history, linkmsg* message)
{
    list_add_tail(&message->node, history);
    list_node* oldest = list_first(history);
    list_del(oldest);
    linkmsg_free(linkmsg_of(oldest));
}

void linkqueue_wake_puller(linkqueue* queue)
{
    if (queue->puller_waiting) {
        queue->puller_waiting = 0;
        pthread_cond_signal(&queue->cond);
    }
}

void linkqueue_pull(linkqueue* queue, pull_queue_message* out)
{
    pthread_mutex_lock(&queue->lock);
    // Waiting messages go out before the exit check, so a stopped queue is drained before len
    // becomes -1.
    while (list_empty(&queue->received)) {
        if (pollloop_is_exit(queue->loop)) {
            out->len = -1;
            pthread_mutex_unlock(&queue->lock);
            return;
        }
        queue->puller_waiting = 1;
        if (pthread_cond_wait(&queue->cond, &queue->lock) != 0)
            linkqueue_report("pthread_cond_wait");
    }
    linkmsg* message = linkmsg_of(list_first(&queue->received));
    list_del(&message->node);
    std::memcpy(out->data, message->data, static_cast<size_t>(message->len));
    out->len = message->len;
    out->sent_time = message->sent_time;
    out->receive_time = message->receive_time;
    out->notify_token = message->notify_token;
    // A zero length marks an acknowledgement notice, which would push a real block out of the
    // history.
    if (message->len == 0) {
        linkmsg_free(message);
    } else {
        linkqueue_push_history(&queue->received_history, message);
    }
    pthread_mutex_unlock(&queue->lock);
}

void linkqueue_add_fastreader(linkqueue* queue, fastreader* reader)
{
    pthread_mutex_lock(&queue->lock);
    list_add_tail(&reader->node, &queue->reader_list);
    pthread_mutex_unlock(&queue->lock);
}

void linkqueue_rm_fastreader(linkqueue* queue, fastreader* reader)
{
    pthread_mutex_lock(&queue->lock);
    list_del(&reader->node);
    pthread_mutex_unlock(&queue->lock);
    // A call of the reader that is running holds fast_lock: wait for it.
    pthread_mutex_lock(&queue->fast_lock);
    pthread_mutex_unlock(&queue->fast_lock);
}

int linkqueue_extract_old(linkqueue* queue, int which, pull_queue_message* out, int max)
{
    list_head taken;
    list_init(&taken);
    list_head fresh;
    // Allocated before taking the lock, so that the receive thread is not held up by 100
    // allocations.
    linkqueue_fill_history(&fresh);
    pthread_mutex_lock(&queue->lock);
    list_head* history = which ? &queue->sent_history : &queue->received_history;
    list_splice_tail(history, &taken);
    list_splice_tail(&fresh, history);
    pthread_mutex_unlock(&queue->lock);

    int count = 0;
    for (list_node* node = list_first(&taken); node != &taken.root && count < max; node = node->next) {
        linkmsg* message = linkmsg_of(node);
        // Empty entries don't count towards max.
        if (message->len <= 0)
            continue;
        pull_queue_message* record = &out[count++];
        std::memcpy(record->data, message->data, static_cast<size_t>(message->len));
        record->len = message->len;
        record->sent_time = message->sent_time;
        record->receive_time = message->receive_time;
        record->notify_token = message->notify_token;
    }
    linkmsg_free_list(&taken);
    return count;
}
