// The transmit event: releases messages as the MCU clock estimate reaches
// their earliest clock, decides when the next block must go, packs ready
// messages by urgency into blocks and writes them in batches.
#include "mcu/link/block_frame.h"
#include "mcu/link/linkqueue_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves released messages to the ready lists and finds the smallest earliest
// clock still stalled and the smallest required clock ready.
void release_messages(linkqueue* queue, uint64_t release_clock, uint64_t* min_stalled, uint64_t* min_ready)
{
    *min_stalled = LQ_MAX_CLOCK;
    *min_ready = LQ_MAX_CLOCK;
    for (list_node* node = list_first(&queue->active_queues); node != &queue->active_queues.root;
         node = node->next) {
        commandqueue* sender = commandqueue_of(node);
        while (!list_empty(&sender->stalled)) {
            linkmsg* message = linkmsg_of(list_first(&sender->stalled));
            if (message->earliest_clock > release_clock)
                break;
            list_del(&message->node);
            list_add_tail(&message->node, &sender->ready);
            queue->stalled_bytes -= static_cast<uint32_t>(message->len);
            queue->ready_bytes += static_cast<uint32_t>(message->len);
        }
        if (!list_empty(&sender->stalled))
            *min_stalled = std::min(*min_stalled, linkmsg_of(list_first(&sender->stalled))->earliest_clock);
        if (!list_empty(&sender->ready)) {
            uint64_t required = linkmsg_of(list_first(&sender->ready))->required_clock;
            if (required == BACKGROUND_DUE_CLOCK)
                required = clock_est_time_to_clock(&queue->estimate, queue->line_free_time + LQ_BACKGROUND_DUE);
            *min_ready = std::min(*min_ready, required);
        }
    }
}

// The ready head with the lowest required clock (raw unsigned comparison, so
// background messages come last; the queue nearer the front wins a tie).
commandqueue* most_urgent(linkqueue* queue)
{
    commandqueue* best = nullptr;
    uint64_t best_clock = 0;
    for (list_node* node = list_first(&queue->active_queues); node != &queue->active_queues.root;
         node = node->next) {
        commandqueue* sender = commandqueue_of(node);
        if (list_empty(&sender->ready))
            continue;
        uint64_t required = linkmsg_of(list_first(&sender->ready))->required_clock;
        if (best == nullptr || required < best_clock) {
            best = sender;
            best_clock = required;
        }
    }
    return best;
}

// Builds one block at `block` from the most urgent ready messages; its length.
int build_block(linkqueue* queue, uint8_t* block, double now)
{
    size_t position = BLOCK_HEADER;
    while (queue->ready_bytes > 0) {
        commandqueue* sender = most_urgent(queue);
        if (sender == nullptr)
            break;
        linkmsg* message = linkmsg_of(list_first(&sender->ready));
        if (position + static_cast<size_t>(message->len) > BLOCK_MAX - BLOCK_TRAILER)
            break;
        list_del(&message->node);
        if (list_empty(&sender->ready) && list_empty(&sender->stalled))
            list_del(&sender->node);
        std::memcpy(block + position, message->data, static_cast<size_t>(message->len));
        position += static_cast<size_t>(message->len);
        queue->ready_bytes -= static_cast<uint32_t>(message->len);
        if (message->notify_token != 0) {
            message->required_clock = queue->send_seq;
            list_add_tail(&message->node, &queue->awaiting_ack);
        } else {
            linkmsg_free(message);
        }
    }
    int length = static_cast<int>(frame_block(block, position - BLOCK_HEADER, queue->send_seq));

    queue->line_free_time = std::max(now, queue->line_free_time) + length * queue->byte_time;
    linkmsg* copy = linkmsg_alloc_raw(block, static_cast<size_t>(length));
    copy->sent_time = now;
    copy->receive_time = queue->line_free_time;
    if (list_empty(&queue->in_flight))
        linkqueue_arm_retransmit(queue, queue->line_free_time);
    list_add_tail(&copy->node, &queue->in_flight);
    if (queue->rtt_probe_seq == 0)
        queue->rtt_probe_seq = queue->send_seq;
    queue->send_seq += 1;
    queue->unacked_bytes += static_cast<uint32_t>(length);
    return length;
}

void write_batch(linkqueue* queue, const uint8_t* batch, int* length)
{
    if (*length == 0)
        return;
    linkqueue_transport_write(queue, batch, *length);
    queue->bytes_write += static_cast<uint32_t>(*length);
    *length = 0;
}

}  // namespace

double linkqueue_transmit_event(linkqueue* queue, double now)
{
    uint8_t batch[LQ_BATCH_MAX];
    int batch_length = 0;
    double waketime = PL_NEVER;
    pthread_mutex_lock(&queue->lock);
    for (;;) {
        if (queue->send_seq - queue->receive_seq >= LQ_MAX_IN_FLIGHT && queue->receive_seq != ~0ULL)
            break;
        if (queue->receive_seq < queue->send_seq && queue->rx_window != 0) {
            uint64_t need = queue->unacked_bytes + BLOCK_MAX;
            if (queue->receive_seq > queue->highest_ack_seq)
                need += queue->acked_block_bytes;
            if (need > static_cast<uint64_t>(queue->rx_window))
                break;
        }
        // Urgency is judged by when the bytes will have left at the line's
        // planned pace, release by when they can first reach the MCU: as soon
        // as they are written. The ring pages pass bytes on at once, and a
        // backlog puts the planned line time milliseconds ahead, so a step
        // command released by it would reach the MCU before its move slot
        // is free.
        double t = std::max(now, queue->line_free_time) + 5 * queue->byte_time;
        uint64_t tclock = clock_est_time_to_clock(&queue->estimate, t);
        uint64_t release_clock = clock_est_time_to_clock(&queue->estimate, now);
        uint64_t min_stalled = 0;
        uint64_t min_ready = 0;
        release_messages(queue, release_clock, &min_stalled, &min_ready);

        bool send_now = queue->ready_bytes >= BLOCK_PAYLOAD_MAX;
        if (!send_now && queue->estimate.freq == 0.0) {
            if (queue->ready_bytes == 0) {
                queue->wake_clock = LQ_MAX_CLOCK;
                break;
            }
            send_now = true;
        }
        if (!send_now) {
            uint64_t lead = static_cast<uint64_t>(queue->estimate.freq * LQ_REQUIRED_LEAD);
            if (tclock + lead >= min_ready) {
                send_now = true;
            } else {
                // Both lie beyond the release clock: the one stalled was not
                // released, and min_ready - lead > tclock >= release_clock.
                uint64_t want = std::min(min_ready - lead, min_stalled);
                queue->wake_clock = want;
                waketime = now + static_cast<double>(want - release_clock) / queue->estimate.freq;
                if (waketime != 0.0)
                    break;
                send_now = true;
            }
        }
        if (batch_length > 0 && LQ_BATCH_MAX - batch_length < static_cast<int>(BLOCK_MAX))
            write_batch(queue, batch, &batch_length);
        batch_length += build_block(queue, batch + batch_length, now);
        waketime = PL_NEVER;
    }
    write_batch(queue, batch, &batch_length);
    pthread_mutex_unlock(&queue->lock);
    return waketime;
}
