// The retransmit event: on a timeout, on a loss probe, or at once on a
// negative acknowledgement, every block in flight is written again after a
// sync byte.
//
// The timeout is at least LQ_MIN_RTO. A lost block followed by others is
// answered by the MCU's negative acknowledgement at once, but a lost block
// with nothing behind it (a request whose sender waits for its answer before
// it sends more) would cost the whole timeout: when nothing is ready to
// follow, the loss probe sends the blocks in flight again once their
// acknowledgement is overdue by twice the measured round trip, without
// backing the timeout off.
#include "mcu/link/block_frame.h"
#include "mcu/link/link_report.h"
#include "mcu/link/linkqueue_internal.h"

#include <algorithm>
#include <cstring>
#include <termios.h>

double linkqueue_retransmit_event(linkqueue* queue, double now)
{
    bool fired_by_nak = pollloop_get_timer(queue->loop, LQ_TIMER_RETRANSMIT) == 0.0;
    pthread_mutex_lock(&queue->lock);
    const bool probe = queue->probe_armed != 0 && !fired_by_nak;
    queue->probe_armed = 0;
    pthread_mutex_unlock(&queue->lock);
    // The thread runs its timers before it reads again: acknowledgements
    // that arrived behind the one that fired this (or during the timeout)
    // may wait unread. They decide first. One that takes blocks off the
    // flight answers this retransmission's question: it sets the timer anew
    // (or stops it), and a burst now would resend blocks the MCU holds.
    pthread_mutex_lock(&queue->lock);
    const uint64_t acknowledged = queue->receive_seq;
    pthread_mutex_unlock(&queue->lock);
    linkqueue_read_waiting_input(queue, now);
    if (pollloop_is_exit(queue->loop))
        return PL_NEVER;
    pthread_mutex_lock(&queue->lock);
    const bool answered = queue->receive_seq != acknowledged;
    pthread_mutex_unlock(&queue->lock);
    if (answered)
        return pollloop_get_timer(queue->loop, LQ_TIMER_RETRANSMIT);

    if (queue->kind == 'u' && ::tcflush(queue->fd, TCOFLUSH) != 0)
        linkqueue_report("tcflush");
    pthread_mutex_lock(&queue->lock);
    uint8_t buffer[1 + LQ_MAX_IN_FLIGHT * BLOCK_MAX];
    int length = 0;
    buffer[length++] = BLOCK_SYNC;
    int first = 0;
    for (list_node* node = list_first(&queue->in_flight); node != &queue->in_flight.root; node = node->next) {
        linkmsg* sent = linkmsg_of(node);
        if (length + sent->len > static_cast<int>(sizeof(buffer)))
            break;
        std::memcpy(buffer + length, sent->data, static_cast<size_t>(sent->len));
        length += sent->len;
        if (first == 0)
            first = length;
    }
    linkqueue_transport_write(queue, buffer, length);
    queue->bytes_retransmit += static_cast<uint32_t>(length);
    if (fired_by_nak) {
        queue->nak_guard_seq = queue->receive_seq < queue->retransmit_seq ? queue->retransmit_seq : queue->receive_seq;
    } else if (probe) {
        queue->nak_guard_seq = queue->send_seq;
    } else {
        queue->rto = std::min(2.0 * queue->rto, LQ_MAX_RTO);
        queue->nak_guard_seq = queue->send_seq;
    }
    queue->retransmit_seq = queue->send_seq;
    queue->retransmit_time = now;
    queue->rtt_probe_seq = 0;
    queue->line_free_time = now + length * queue->byte_time;
    double waketime = now + first * queue->byte_time + queue->rto;
    pthread_mutex_unlock(&queue->lock);
    return waketime;
}

void linkqueue_arm_retransmit(linkqueue* queue, double line_free)
{
    double wait = queue->rto;
    queue->probe_armed = 0;
    // Blocks ready to follow draw the MCU's negative acknowledgement of a
    // loss themselves.
    if (queue->srtt > 0.0 && queue->ready_bytes == 0) {
        const double probe = std::max(2.0 * queue->srtt, LQ_PROBE_MIN);
        if (probe < wait) {
            wait = probe;
            queue->probe_armed = 1;
        }
    }
    pollloop_update_timer(queue->loop, LQ_TIMER_RETRANSMIT, line_free + wait);
}
