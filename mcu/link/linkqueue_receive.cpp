// The receive side of the link queue (acknowledgements, retransmission and the
// puller are still to come): received bytes are read and dropped.
#include "mcu/link/linkqueue_internal.h"

#include <unistd.h>

void linkqueue_input_event(linkqueue* queue, double)
{
    if (queue->kind == 'u')
        ::read(queue->fd, queue->rx_buf, sizeof(queue->rx_buf));
}

double linkqueue_retransmit_event(linkqueue*, double)
{
    return PL_NEVER;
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
    while (!pollloop_is_exit(queue->loop)) {
        queue->puller_waiting = 1;
        pthread_cond_wait(&queue->cond, &queue->lock);
    }
    out->len = -1;
    pthread_mutex_unlock(&queue->lock);
}

void linkqueue_add_fastreader(linkqueue*, fastreader*) {}
void linkqueue_rm_fastreader(linkqueue*, fastreader*) {}

int linkqueue_extract_old(linkqueue*, int, pull_queue_message*, int)
{
    return 0;
}
