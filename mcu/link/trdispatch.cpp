#include "mcu/link/trdispatch.h"

#include "mcu/link/link_report.h"
#include "mcu/link/linkmsg.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr double NEVER = 1e16;

trdispatch_entry* entry_of(list_node* node)
{
    return LIST_ENTRY(node, trdispatch_entry, node);
}

void queue_values(trdispatch_entry* entry, const uint32_t* values, int count, uint64_t required_clock)
{
    linkmsg* message = linkmsg_encode(values, count);
    message->earliest_clock = 0;
    message->required_clock = required_clock;
    linkqueue_send_message(entry->queue, entry->sender, message);
}

}  // namespace

trdispatch* trdispatch_alloc()
{
    trdispatch* dispatcher = new trdispatch();
    list_init(&dispatcher->entries);
    if (pthread_mutex_init(&dispatcher->lock, nullptr) != 0) {
        linkqueue_report("trdispatch_alloc pthread_mutex_init");
        delete dispatcher;
        return nullptr;
    }
    return dispatcher;
}

void trdispatch_free(trdispatch* dispatcher)
{
    if (dispatcher == nullptr)
        return;
    trdispatch_end(dispatcher);
    while (!list_empty(&dispatcher->entries)) {
        trdispatch_entry* entry = entry_of(list_first(&dispatcher->entries));
        list_del(&entry->node);
        delete entry;
    }
    pthread_mutex_destroy(&dispatcher->lock);
    delete dispatcher;
}

trdispatch_entry* trdispatch_add_mcu(trdispatch* dispatcher, linkqueue* queue, commandqueue* sender, uint32_t sync_oid,
                                     uint32_t timeout_msg_id, uint32_t trigger_msg_id, uint32_t state_msg_id)
{
    trdispatch_entry* entry = new trdispatch_entry();
    entry->dispatcher = dispatcher;
    entry->queue = queue;
    entry->sender = sender;
    entry->sync_oid = sync_oid;
    entry->timeout_msg_id = timeout_msg_id;
    entry->trigger_msg_id = trigger_msg_id;
    // The reader takes report blocks that start with (state message id, oid).
    uint32_t prefix[2] = {state_msg_id, sync_oid};
    linkmsg* encoded = linkmsg_encode(prefix, 2);
    entry->reader.prefix_len = encoded->len;
    std::memcpy(entry->reader.prefix, encoded->data, static_cast<size_t>(encoded->len));
    linkmsg_free(encoded);
    entry->reader.func = trdispatch_on_state;
    list_add_tail(&entry->node, &dispatcher->entries);
    return entry;
}

void trdispatch_set_mcu_times(trdispatch_entry* entry, uint64_t status_clock, uint64_t deadline_clock,
                              uint64_t timeout_ticks, uint64_t min_advance_ticks)
{
    trdispatch* dispatcher = entry->dispatcher;
    // The estimate is read before the dispatcher's lock is taken: the link's
    // receive thread takes its own locks first and then this one (in
    // trdispatch_on_state), so holding this one while asking the link for its
    // estimate could deadlock.
    clock_est estimate;
    linkqueue_get_clock_est(entry->queue, &estimate);
    pthread_mutex_lock(&dispatcher->lock);
    entry->status_clock = status_clock;
    entry->deadline_clock = deadline_clock;
    entry->timeout_ticks = timeout_ticks;
    entry->min_advance_ticks = min_advance_ticks;
    entry->estimate = estimate;
    pthread_mutex_unlock(&dispatcher->lock);
}

void trdispatch_begin(trdispatch* dispatcher, uint32_t reason)
{
    pthread_mutex_lock(&dispatcher->lock);
    if (dispatcher->dispatching || list_empty(&dispatcher->entries)) {
        pthread_mutex_unlock(&dispatcher->lock);
        return;
    }
    dispatcher->reason = reason;
    dispatcher->armed = 1;
    dispatcher->dispatching = 1;
    pthread_mutex_unlock(&dispatcher->lock);
    // Outside the lock: adding a reader takes the link queue's locks.
    for (list_node* node = list_first(&dispatcher->entries); node != &dispatcher->entries.root; node = node->next) {
        trdispatch_entry* entry = entry_of(node);
        linkqueue_add_fastreader(entry->queue, &entry->reader);
    }
}

void trdispatch_end(trdispatch* dispatcher)
{
    pthread_mutex_lock(&dispatcher->lock);
    if (!dispatcher->dispatching) {
        pthread_mutex_unlock(&dispatcher->lock);
        return;
    }
    dispatcher->dispatching = 0;
    pthread_mutex_unlock(&dispatcher->lock);
    // Outside the lock: removing waits for a running report, which takes it.
    for (list_node* node = list_first(&dispatcher->entries); node != &dispatcher->entries.root; node = node->next) {
        trdispatch_entry* entry = entry_of(node);
        linkqueue_rm_fastreader(entry->queue, &entry->reader);
    }
}

void trdispatch_on_state(fastreader* reader, const uint8_t* block, int length)
{
    trdispatch_entry* reporter = reinterpret_cast<trdispatch_entry*>(reader);
    uint32_t values[5];
    if (length < 0 || linkmsg_decode_params(values, 5, block, static_cast<size_t>(length)) != 0 ||
        values[1] != reporter->sync_oid)
        return;
    trdispatch* dispatcher = reporter->dispatcher;
    pthread_mutex_lock(&dispatcher->lock);
    if (!dispatcher->armed) {
        pthread_mutex_unlock(&dispatcher->lock);
        return;
    }
    list_head* entries = &dispatcher->entries;
    if (values[2] == 0) {
        // Triggered or timed out on one MCU: every MCU is told at once.
        dispatcher->armed = 0;
        for (list_node* node = list_first(entries); node != &entries->root; node = node->next) {
            trdispatch_entry* entry = entry_of(node);
            uint32_t trigger[3] = {entry->trigger_msg_id, entry->sync_oid, dispatcher->reason};
            queue_values(entry, trigger, 3, 0);
        }
        pthread_mutex_unlock(&dispatcher->lock);
        return;
    }
    // Under the dispatcher's lock, on a link's receive thread holding that
    // link's fast_lock: taking a queue's lock here is the one allowed order
    // (fast_lock -> dispatcher -> queue lock; see process_block), since no
    // thread holding a queue's lock ever waits for the dispatcher's.
    linkqueue_get_clock_est(reporter->queue, &reporter->estimate);
    reporter->status_clock = clock_est_extend_clock32(&reporter->estimate, values[4]);

    // The earliest and second earliest confirmations, as host times.
    double min_time = NEVER, next_time = NEVER;
    trdispatch_entry* min_entry = nullptr;
    for (list_node* node = list_first(entries); node != &entries->root; node = node->next) {
        trdispatch_entry* entry = entry_of(node);
        double time = clock_est_clock_to_time(&entry->estimate, entry->status_clock);
        if (time < next_time) {
            if (time < min_time) {
                next_time = min_time;
                min_time = time;
                min_entry = entry;
            } else {
                next_time = time;
            }
        }
    }
    if (next_time == NEVER)
        next_time = min_time;

    // Each MCU may run on up to what the others have confirmed.
    for (list_node* node = list_first(entries); node != &entries->root; node = node->next) {
        trdispatch_entry* entry = entry_of(node);
        double time = entry == min_entry ? next_time : min_time;
        uint64_t deadline = clock_est_time_to_clock(&entry->estimate, time) + entry->timeout_ticks;
        if (deadline - entry->deadline_clock < entry->min_advance_ticks)
            continue;
        entry->deadline_clock = deadline;
        uint32_t timeout[3] = {entry->timeout_msg_id, entry->sync_oid, static_cast<uint32_t>(deadline)};
        queue_values(entry, timeout, 3, deadline);
    }
    pthread_mutex_unlock(&dispatcher->lock);
}
