// Creation, stopping and freeing of a link queue, and what other threads call:
// queuing messages, the clock estimate and the settings.
#include "mcu/link/link_report.h"
#include "mcu/link/linkqueue_internal.h"
#include "mcu/link/link_thread_priority.h"
#include "mcu/ring/msgbox.h"
#include "mcu/link/wire_codec.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace {

// The context is the queue that linkqueue_create gave to pollloop_alloc; these callbacks only
// restore its type.
void input_callback(void* context, double now)
{
    linkqueue_input_event(static_cast<linkqueue*>(context), now);
}

void kick_callback(void* context, double now)
{
    linkqueue_kick_event(static_cast<linkqueue*>(context), now);
}

double retransmit_callback(void* context, double now)
{
    return linkqueue_retransmit_event(static_cast<linkqueue*>(context), now);
}

double transmit_callback(void* context, double now)
{
    return linkqueue_transmit_event(static_cast<linkqueue*>(context), now);
}

// Counts what waits on the command queues as dropped and frees it; from now
// on sends are dropped as they come. Holding lock.
void mark_stopped(linkqueue* queue)
{
    if (queue->stopped)
        return;
    // Set under the lock that linkqueue_send_batch also takes. A batch is therefore either queued
    // before this point and counted below, or sees the flag and counts itself as dropped.
    queue->stopped = 1;
    list_node* node = list_first(&queue->active_queues);
    while (node != &queue->active_queues.root) {
        commandqueue* sender = commandqueue_of(node);
        for (list_head* list : {&sender->stalled, &sender->ready}) {
            for (list_node* m = list_first(list); m != &list->root; m = m->next)
                ++queue->sends_dropped;
        }
        node = node->next;
    }
    // Comes after the counting, since it frees the messages without counting them.
    linkqueue_free_unsent(queue);
}

// Runs the poll loop until it ends, for whatever reason, then marks the queue stopped and wakes
// the puller under one hold of the lock, so that a waiting linkqueue_pull can return with len -1.
void* background_thread(void* context)
{
    linkqueue* queue = static_cast<linkqueue*>(context);
    link_thread_take_realtime();
    pollloop_run(queue->loop);
    pthread_mutex_lock(&queue->lock);
    mark_stopped(queue);
    linkqueue_wake_puller(queue);
    pthread_mutex_unlock(&queue->lock);
    return nullptr;
}

void kick(linkqueue* queue)
{
    // The pipe does not block. EAGAIN means it is full, so a wake-up is already pending and this
    // byte is not needed.
    if (::write(queue->kick_pipe[1], ".", 1) < 0 && errno != EAGAIN)
        linkqueue_report("pipe write");
}

// Frees what a partly created queue holds; the locks exist only when `locks` is set.
void destroy(linkqueue* queue, bool locks)
{
    // Takes no lock, so the queue's thread must have ended and no other thread may still use the
    // queue.
    linkmsg_free_list(&queue->in_flight);
    linkmsg_free_list(&queue->received);
    linkmsg_free_list(&queue->awaiting_ack);
    linkmsg_free_list(&queue->sent_history);
    linkmsg_free_list(&queue->received_history);
    linkqueue_free_unsent(queue);
    // An end still at -1 was never opened. The transport descriptor passed to linkqueue_create is
    // not closed here.
    for (int fd : queue->kick_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
    if (locks) {
        pthread_mutex_destroy(&queue->lock);
        pthread_cond_destroy(&queue->cond);
        pthread_mutex_destroy(&queue->fast_lock);
    }
    pollloop_free(queue->loop);
    delete queue;
}

}  // namespace

// Empties the senders but does not free them. The active list links through each commandqueue
// itself, so a sender must stay allocated while it has messages waiting. Once the thread runs, the
// lock must be held, as the byte totals change too.
void linkqueue_free_unsent(linkqueue* queue)
{
    while (!list_empty(&queue->active_queues)) {
        list_node* node = list_first(&queue->active_queues);
        list_del(node);
        commandqueue* sender = commandqueue_of(node);
        linkmsg_free_list(&sender->stalled);
        linkmsg_free_list(&sender->ready);
    }
    queue->stalled_bytes = 0;
    queue->ready_bytes = 0;
}

linkqueue* linkqueue_create(int fd, char kind, bool start_thread)
{
    linkqueue* queue = new linkqueue();
    queue->fd = fd;
    queue->kind = kind;
    // Set before the first way out with an error, so that destroy does not close descriptor 0 by
    // mistake.
    queue->kick_pipe[0] = queue->kick_pipe[1] = -1;
    // destroy walks these lists even when creation fails early, so they have to be valid rings
    // before anything can go wrong.
    for (list_head* list : {&queue->in_flight, &queue->active_queues, &queue->awaiting_ack, &queue->received,
                            &queue->reader_list})
        list_init(list);
    linkqueue_fill_history(&queue->sent_history);
    linkqueue_fill_history(&queue->received_history);
    queue->loop = pollloop_alloc(2, 2, queue);
    if (::pipe2(queue->kick_pipe, O_CLOEXEC) != 0) {
        linkqueue_report("init");
        destroy(queue, false);
        return nullptr;
    }
    // Kind 'm' waits on the doorbell endpoint instead of the transport descriptor; the other kinds
    // wait on fd itself.
    int input_fd = fd;
    if (kind == 'm') {
        input_fd = open_msgbox();
        if (input_fd < 0) {
            linkqueue_report("init: the doorbell endpoint cannot be opened");
            destroy(queue, false);
            return nullptr;
        }
    }
    pollloop_add_fd(queue->loop, LQ_FD_INPUT, input_fd, input_callback, kind == 'f');
    pollloop_add_fd(queue->loop, LQ_FD_KICK, queue->kick_pipe[0], kick_callback, 0);
    pollloop_add_timer(queue->loop, LQ_TIMER_RETRANSMIT, retransmit_callback);
    pollloop_add_timer(queue->loop, LQ_TIMER_TRANSMIT, transmit_callback);
    // Both ends are non-blocking: a sender must not hang on a full pipe, nor the queue's thread on
    // an empty one.
    make_fd_nonblocking(queue->kick_pipe[0]);
    make_fd_nonblocking(queue->kick_pipe[1]);
    if (kind == 'u' || kind == 'f')
        make_fd_nonblocking(fd);

    queue->send_seq = 1;
    queue->receive_seq = 1;
    queue->rto = LQ_MIN_RTO;
    // The highest start value makes the first message with an earlier clock wake the thread.
    queue->wake_clock = LQ_MAX_CLOCK;
    if (kind == 'f') {
        queue->receive_seq = ~0ULL;  // no in-flight limit
        queue->rto = PL_NEVER;       // no retransmission
    }
    if (pthread_mutex_init(&queue->lock, nullptr) != 0 || pthread_cond_init(&queue->cond, nullptr) != 0
        || pthread_mutex_init(&queue->fast_lock, nullptr) != 0) {
        linkqueue_report("init");
        destroy(queue, false);
        return nullptr;
    }
    // Started last, so the thread finds every field, timer and lock set up. Without it, the queue
    // is complete but nothing here runs its loop.
    if (start_thread) {
        if (pthread_create(&queue->thread, nullptr, background_thread, queue) != 0) {
            linkqueue_report("init");
            destroy(queue, true);
            return nullptr;
        }
        queue->thread_running = 1;
    }
    return queue;
}

// The flags argument is ignored.
linkqueue* linkqueue_alloc(int fd, char kind, int)
{
    return linkqueue_create(fd, kind, true);
}

// Must not be called on the queue's own thread, which cannot join itself. On return the queue is
// marked stopped, and later sends are dropped and counted.
void linkqueue_exit(linkqueue* queue)
{
    // The exit request precedes the kick, so that the loop finds it when the kick ends its wait.
    pollloop_do_exit(queue->loop);
    kick(queue);
    if (queue->thread_running) {
        if (pthread_join(queue->thread, nullptr) != 0)
            linkqueue_report("pthread_join");
        // Keeps linkqueue_free from joining the same thread a second time.
        queue->thread_running = 0;
    }
}

void linkqueue_free(linkqueue* queue)
{
    if (queue == nullptr)
        return;
    if (queue->thread_running)
        linkqueue_exit(queue);
    destroy(queue, true);
}

void linkqueue_kick_event(linkqueue* queue, double)
{
    char bytes[4096];
    // One read takes up to 4096 waiting bytes, so many kicks lead to a single run of the transmit
    // timer.
    if (::read(queue->kick_pipe[0], bytes, sizeof(bytes)) < 0 && errno != EAGAIN)
        linkqueue_report("pipe read");
    // Time 0.0 is already past, which makes the timer due at once.
    pollloop_update_timer(queue->loop, LQ_TIMER_TRANSMIT, 0.0);
}

void linkqueue_send_batch(linkqueue* queue, commandqueue* sender, list_head* messages)
{
    // The checks run before the lock is taken, because the batch still belongs to the caller
    // alone.
    uint32_t total = 0;
    list_node* node = list_first(messages);
    while (node != &messages->root) {
        // Saved first, since the message holding this node may be freed below.
        list_node* next = node->next;
        linkmsg* message = linkmsg_of(node);
        if (message->len <= 0 || message->len > static_cast<int>(WIRE_MESSAGE_MAX)) {
            // Such a message can never be placed in a block.
            if (message->len > 0)
                linkqueue_report("message of %d bytes refused: at most 59 fit in a block", message->len);
            list_del(node);
            linkmsg_free(message);
        } else {
            // Written as a sum because required_clock minus the window would wrap for small
            // clocks. With earliest 0 and required 5000000000, earliest becomes 2852516352; with
            // required 1000000 it stays 0. A background message is left alone, as its required
            // clock is a marker, and raising earliest from it would hold the message back almost
            // for ever.
            if (message->earliest_clock + LQ_RELEASE_WINDOW < message->required_clock
                && message->required_clock != BACKGROUND_DUE_CLOCK)
                message->earliest_clock = message->required_clock - LQ_RELEASE_WINDOW;
            total += static_cast<uint32_t>(message->len);
        }
        node = next;
    }
    // Each message kept has at least one byte, so a total of zero means the list is now empty.
    if (total == 0)
        return;
    pthread_mutex_lock(&queue->lock);
    // Checks the recorded stop reason as well, which covers a stop that has a reason before
    // mark_stopped has set its flag.
    if (queue->stopped || queue->stop_reason_set.load(std::memory_order_acquire)) {
        // Nothing takes messages off a stopped queue: keeping them (the
        // clock query every second, retries) would grow it for ever.
        if (queue->sends_dropped == 0)
            linkqueue_report("messages sent after the link stopped are dropped");
        for (list_node* m = list_first(messages); m != &messages->root; m = m->next)
            ++queue->sends_dropped;
        // The messages were never queued, so they can be freed outside the lock without keeping
        // other threads waiting.
        pthread_mutex_unlock(&queue->lock);
        linkmsg_free_list(messages);
        return;
    }
    // Tested before the batch is added: a sender with messages waiting is already on the active
    // list, and linking its node twice would break the ring.
    if (list_empty(&sender->ready) && list_empty(&sender->stalled))
        list_add_tail(&sender->node, &queue->active_queues);
    // Read before the splice, which leaves the batch empty. Only the first message counts for the
    // wake-up.
    uint64_t first_clock = linkmsg_of(list_first(messages))->earliest_clock;
    list_splice_tail(messages, &sender->stalled);
    queue->stalled_bytes += total;
    // Wakes the thread only for a message due before the clock it is waiting for. With wake_clock
    // at 5000, a message for 3000 kicks and sets it to 0; one for 2000 then does not kick, as no
    // unsigned clock is below 0. This saves a pipe write per message until wake_clock is set later
    // again.
    bool wake = first_clock < queue->wake_clock;
    if (wake)
        queue->wake_clock = 0;
    pthread_mutex_unlock(&queue->lock);
    // Kicks after unlocking, so the woken thread does not run straight into a held lock.
    if (wake)
        kick(queue);
}

// The queue owns the message from here on, and it may be freed before this returns. The list head
// can live on the stack because linkqueue_send_batch always empties it.
void linkqueue_send_message(linkqueue* queue, commandqueue* sender, linkmsg* message)
{
    list_head batch;
    list_init(&batch);
    list_add_tail(&message->node, &batch);
    linkqueue_send_batch(queue, sender, &batch);
}

int linkqueue_send(linkqueue* queue, commandqueue* sender, const uint8_t* bytes, int length,
                   uint64_t earliest_clock, uint64_t required_clock, uint64_t notify_token)
{
    // Checked before the copy, because linkmsg_alloc_raw would cut an overlong message instead of
    // refusing it.
    if (length <= 0 || length > static_cast<int>(WIRE_MESSAGE_MAX)) {
        linkqueue_report("message of %d bytes refused: 1 to 59 fit in a block", length);
        return -1;
    }
    linkmsg* message = linkmsg_alloc_raw(bytes, static_cast<size_t>(length));
    message->earliest_clock = earliest_clock;
    message->required_clock = required_clock;
    message->notify_token = notify_token;
    linkqueue_send_message(queue, sender, message);
    // Success means only that the length was accepted: a stopped queue still drops the message and
    // counts it.
    return 0;
}

void linkqueue_set_byte_time(linkqueue* queue, double seconds)
{
    pthread_mutex_lock(&queue->lock);
    queue->byte_time = seconds;
    pthread_mutex_unlock(&queue->lock);
}

void linkqueue_set_receive_window(linkqueue* queue, int bytes)
{
    pthread_mutex_lock(&queue->lock);
    queue->rx_window = bytes;
    pthread_mutex_unlock(&queue->lock);
}

void linkqueue_set_clock_est(linkqueue* queue, double freq, double ref_time, uint64_t ref_clock,
                             uint64_t latest_clock)
{
    // The four values belong together; under the lock no reader can pair a new frequency with an
    // old reference point.
    pthread_mutex_lock(&queue->lock);
    queue->estimate.freq = freq;
    queue->estimate.ref_time = ref_time;
    queue->estimate.ref_clock = ref_clock;
    queue->estimate.latest_clock = latest_clock;
    pthread_mutex_unlock(&queue->lock);
}

void linkqueue_get_clock_est(linkqueue* queue, clock_est* out)
{
    pthread_mutex_lock(&queue->lock);
    *out = queue->estimate;
    pthread_mutex_unlock(&queue->lock);
}

int linkqueue_get_stats(linkqueue* queue, char* buffer, int size)
{
    pthread_mutex_lock(&queue->lock);
    const linkqueue& q = *queue;
    // Sequence numbers are printed as their low 32 bits, so the starting receive_seq of kind 'f'
    // appears as 4294967295.
    int length = std::snprintf(
        buffer, static_cast<size_t>(size),
        "bytes_write=%u bytes_read=%u bytes_retransmit=%u bytes_invalid=%u send_seq=%u receive_seq=%u "
        "retransmit_seq=%u srtt=%.3f rttvar=%.3f rto=%.3f ready_bytes=%u stalled_bytes=%u",
        q.bytes_write, q.bytes_read, q.bytes_retransmit, q.bytes_invalid, static_cast<uint32_t>(q.send_seq),
        static_cast<uint32_t>(q.receive_seq), static_cast<uint32_t>(q.retransmit_seq), q.srtt, q.rttvar, q.rto,
        q.ready_bytes, q.stalled_bytes);
    pthread_mutex_unlock(&queue->lock);
    // snprintf returns the length the whole line needs. If 200 characters meet a size of 100, the
    // result is 99, the number really stored; size must be at least 1.
    return length < size ? length : size - 1;
}

uint32_t linkqueue_sends_dropped(linkqueue* queue)
{
    pthread_mutex_lock(&queue->lock);
    uint32_t dropped = queue->sends_dropped;
    pthread_mutex_unlock(&queue->lock);
    return dropped;
}

const char* linkqueue_stop_reason(linkqueue* queue)
{
    // The text is read only after the flag is seen set, with acquire ordering, so no lock is
    // taken.
    return queue->stop_reason_set.load(std::memory_order_acquire) ? queue->stop_reason : "";
}
