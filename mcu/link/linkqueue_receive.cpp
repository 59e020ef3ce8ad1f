// The receive side of the link queue: reading the transport, splitting the
// byte stream into blocks, taking their acknowledgement information and
// handing each block to the puller and, on this thread, to a fast reader.
#include "mcu/link/block_frame.h"
#include "mcu/ring/dsp_ring.h"
#include "mcu/link/link_report.h"
#include "mcu/link/linkqueue_internal.h"
#include "platform/clock.h"
#include "mcu/ring/msgbox.h"
#include "mcu/ring/transport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// Takes the blocks the MCU acknowledged off in_flight (holding lock).
//
// The line model (byte_time per byte from the last write) can run ahead of
// the real line: the ring pages take a write at once, so under load the
// acknowledgements come back sooner than the model lets the bytes leave. An
// acknowledgement received at `now` proves that the acknowledged blocks had
// left by then, and that the line holds at most the bytes still in flight: the
// model is pulled back to that, so the send times handed to the puller (the
// clock synchronisation pairs them with MCU clocks) and the round-trip samples
// never lie in the future.
void take_acknowledged(linkqueue* queue, uint64_t rseq, double now)
{
    for (uint64_t sequence = queue->receive_seq; sequence < rseq; ++sequence) {
        if (list_empty(&queue->in_flight)) {
            // Acknowledges blocks never sent: the MCU's count of the host's
            // blocks is taken over (right after creation).
            queue->send_seq = rseq;
            queue->acked_block_time = 0.0;
            break;
        }
        linkmsg* sent = linkmsg_of(list_first(&queue->in_flight));
        list_del(&sent->node);
        queue->unacked_bytes -= static_cast<uint32_t>(sent->len);
        queue->acked_block_time = std::min(sent->receive_time, now);
        queue->acked_block_bytes = static_cast<uint32_t>(sent->len);
        linkqueue_push_history(&queue->sent_history, sent);
    }
    queue->line_free_time = std::min(queue->line_free_time, now + queue->unacked_bytes * queue->byte_time);
}

void update_round_trip(linkqueue* queue, double now)
{
    double delta = now - queue->acked_block_time;
    if (delta > 0.0 && (queue->min_round_trip == 0.0 || delta < queue->min_round_trip))
        queue->min_round_trip = delta;
    if (queue->srtt == 0.0) {
        queue->rttvar = delta / 2.0;
        queue->srtt = delta * 10.0;
    } else {
        queue->rttvar = (3.0 * queue->rttvar + std::fabs(queue->srtt - delta)) / 4.0;
        queue->srtt = (7.0 * queue->srtt + delta) / 8.0;
    }
    double rto = queue->srtt + std::max(4.0 * queue->rttvar, LQ_MIN_RTT_VARIANCE);
    queue->rto = std::min(std::max(rto, LQ_MIN_RTO), LQ_MAX_RTO);
    queue->rtt_probe_seq = 0;
}

// A repeated acknowledgement at or below the guard may stem from blocks that
// left before the latest retransmission, which repeats them already. One that
// comes later than the retransmission could have been answered says the MCU
// still lacks its oldest block (the retransmission's first block was lost as
// well): waiting for the timeout instead would stall the link for seconds
// with every such loss.
bool answers_retransmission(const linkqueue* queue, double now)
{
    if (queue->min_round_trip == 0.0 || list_empty(&queue->in_flight))
        return false;
    double burst = (1 + queue->unacked_bytes) * queue->byte_time;
    return now >= queue->retransmit_time + burst + queue->min_round_trip;
}

// Processes one valid block of `length` bytes; takes lock and releases it
// (handing over to the fast-reader lock when a fast reader takes the block).
void process_block(linkqueue* queue, const uint8_t* block, int length, double now)
{
    pthread_mutex_lock(&queue->lock);
    uint64_t rseq = extend_sequence(queue->receive_seq, block[1] & BLOCK_SEQ_MASK);
    bool wake = false;
    if (rseq != queue->receive_seq) {
        if (rseq > queue->send_seq && queue->receive_seq != 1) {
            queue->bytes_invalid += static_cast<uint32_t>(length);
            pthread_mutex_unlock(&queue->lock);
            return;
        }
        take_acknowledged(queue, rseq, now);
        queue->receive_seq = rseq;
        pollloop_update_timer(queue->loop, LQ_TIMER_TRANSMIT, 0.0);
        if (queue->rtt_probe_seq != 0 && rseq > queue->rtt_probe_seq && queue->acked_block_time != 0.0)
            update_round_trip(queue, now);
        // The retransmission timeout counts from the latest acknowledgement:
        // kept from the first block's send, it would fire for blocks sent
        // just now, call that a timeout and back the timeout off.
        if (list_empty(&queue->in_flight)) {
            pollloop_update_timer(queue->loop, LQ_TIMER_RETRANSMIT, PL_NEVER);
            queue->probe_armed = 0;
        } else {
            linkmsg* oldest = linkmsg_of(list_first(&queue->in_flight));
            linkqueue_arm_retransmit(queue, now + oldest->len * queue->byte_time);
        }
    }
    queue->bytes_read += static_cast<uint32_t>(length);

    // A message waiting for its block's acknowledgement is done once the MCU
    // has confirmed the block (a data block may answer the block before it).
    uint64_t margin = length > static_cast<int>(BLOCK_MIN) ? 2 : 1;
    while (!list_empty(&queue->awaiting_ack)) {
        linkmsg* waiting = linkmsg_of(list_first(&queue->awaiting_ack));
        if (waiting->required_clock + margin > rseq)
            break;
        list_del(&waiting->node);
        waiting->len = 0;
        waiting->sent_time = queue->acked_block_time;
        waiting->receive_time = now;
        list_add_tail(&waiting->node, &queue->received);
        wake = true;
    }

    if (length == static_cast<int>(BLOCK_MIN)) {
        if (rseq > queue->highest_ack_seq)
            queue->highest_ack_seq = rseq;
        else if (!list_empty(&queue->in_flight) && (rseq > queue->nak_guard_seq || answers_retransmission(queue, now)))
            pollloop_update_timer(queue->loop, LQ_TIMER_RETRANSMIT, 0.0);
    } else {
        linkmsg* copy = linkmsg_alloc_raw(block, static_cast<size_t>(length));
        copy->sent_time = rseq > queue->retransmit_seq ? queue->acked_block_time : 0.0;
        // The reply's own line time is modelled too; a reply cannot have
        // begun to arrive before the block it answers was sent.
        copy->receive_time = std::max(monotonic_seconds() - length * queue->byte_time, copy->sent_time);
        list_add_tail(&copy->node, &queue->received);
        wake = true;
    }

    for (list_node* node = list_first(&queue->reader_list); node != &queue->reader_list.root; node = node->next) {
        fastreader* reader = LIST_ENTRY(node, fastreader, node);
        if (reader->prefix_len + 4 >= length
            || std::memcmp(reader->prefix, block + BLOCK_HEADER, static_cast<size_t>(reader->prefix_len)) != 0)
            continue;
        // Lock order: lock, then fast_lock, and lock is let go before the
        // reader runs. fast_lock is taken before lock is let go so that
        // linkqueue_rm_fastreader, which takes the reader off the list under
        // lock and then waits on fast_lock, cannot return while a call of
        // the reader it removed is about to start. The reader
        // (trdispatch_on_state) takes the dispatcher's lock and then a
        // queue's lock again (the clock estimate, a send), so a lock-order
        // checker sees the cycle lock -> fast_lock -> lock. It cannot
        // deadlock: the only thread that waits for fast_lock while holding
        // lock is this queue's own receive thread, here; the only other taker
        // of fast_lock (linkqueue_rm_fastreader) holds nothing else and waits
        // for nothing while it has it. So whoever holds fast_lock and waits
        // for a queue's lock is this thread in its reader, which no longer
        // holds lock, and no thread holding a queue's lock waits for the
        // dispatcher's.
        pthread_mutex_lock(&queue->fast_lock);
        if (wake)
            linkqueue_wake_puller(queue);
        pthread_mutex_unlock(&queue->lock);
        reader->func(reader, block, length);
        pthread_mutex_unlock(&queue->fast_lock);
        return;
    }
    if (wake)
        linkqueue_wake_puller(queue);
    pthread_mutex_unlock(&queue->lock);
}

// Splits rx_buf into blocks and processes them; what is left is the start of
// a block still arriving.
void process_received_bytes(linkqueue* queue, double now)
{
    int offset = 0;
    while (offset < queue->rx_len) {
        int result = linkmsg_check_block(&queue->resync, queue->rx_buf + offset,
                                         static_cast<size_t>(queue->rx_len - offset));
        if (result == 0)
            break;
        if (result < 0) {
            pthread_mutex_lock(&queue->lock);
            queue->bytes_invalid += static_cast<uint32_t>(-result);
            pthread_mutex_unlock(&queue->lock);
            offset += -result;
        } else {
            process_block(queue, queue->rx_buf + offset, result, now);
            offset += result;
        }
    }
    if (offset > 0) {
        std::memmove(queue->rx_buf, queue->rx_buf + offset, static_cast<size_t>(queue->rx_len - offset));
        queue->rx_len -= offset;
    }
}

void count_invalid(linkqueue* queue, uint32_t bytes)
{
    if (bytes == 0)
        return;
    pthread_mutex_lock(&queue->lock);
    queue->bytes_invalid += bytes;
    pthread_mutex_unlock(&queue->lock);
}

// Reads what the DSP has written into rx_buf; false when the link failed.
bool read_rings(linkqueue* queue, double now)
{
    int moved = msgbox_poll_indices(1);
    if (moved < 0) {
        linkqueue_report("read");
        linkqueue_fail(queue, dsp_ring_error());
        return false;
    }
    if (moved == 0 && !dsp_ring_has_unread())
        return true;
    // A read is limited to the room in rx_buf; the rest follows in the next round.
    for (int rounds = 0; rounds < 8; ++rounds) {
        uint32_t discarded = 0;
        int count = dsp_transport_read(queue->rx_buf + queue->rx_len,
                                       static_cast<uint32_t>(sizeof(queue->rx_buf)) - queue->rx_len, &discarded);
        count_invalid(queue, discarded);
        if (count < 0) {
            linkqueue_report("read");
            linkqueue_fail(queue, dsp_ring_error());
            return false;
        }
        queue->rx_len += count;
        process_received_bytes(queue, now);
        if (!dsp_ring_has_unread())
            break;
    }
    return true;
}

}  // namespace

void linkqueue_read_waiting_input(linkqueue* queue, double now)
{
    if (queue->kind == 'f')
        return;
    struct pollfd input = {queue->loop->fds[LQ_FD_INPUT].fd, POLLIN, 0};
    for (int reads = 0; reads < LQ_WAITING_READS && !pollloop_is_exit(queue->loop); ++reads) {
        input.revents = 0;
        if (::poll(&input, 1, 0) <= 0 || (input.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return;
        linkqueue_input_event(queue, now);
    }
}

void linkqueue_input_event(linkqueue* queue, double now)
{
    if (queue->kind == 'm') {
        read_rings(queue, now);
        return;
    }
    if (queue->kind != 'u')
        return;
    ssize_t count = ::read(queue->fd, queue->rx_buf + queue->rx_len, sizeof(queue->rx_buf) - queue->rx_len);
    if (count == 0) {
        linkqueue_report("Got EOF when reading from device");
        linkqueue_fail(queue, "end of file on the MCU's serial port");
        return;
    }
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        linkqueue_report("read");
        linkqueue_fail(queue, "read error on the MCU's serial port");
        return;
    }
    queue->rx_len += static_cast<int>(count);
    process_received_bytes(queue, now);
}
